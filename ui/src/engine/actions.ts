// The six ready-made actions: their prompts, option questions and presentation data.

export type ActionKey = 'V' | 'S' | 'T' | 'Q' | 'M' | 'R';

export interface ActionChoice {
  id: string;
  label: string;
}

export interface ActionOptions {
  title: string;
  choices: readonly ActionChoice[];
  allowCustom: boolean;
}

/** What the option picker hands over: a listed choice id, or (Translate only) typed text. */
export interface ActionSelection {
  id?: string;
  custom?: string;
}

export interface Action {
  key: ActionKey;
  label: string;
  description: string;
  systemPrompt: string;
  /** Identity colour for hover/highlight states and the guide's icon tile. */
  color: string;
  options?: ActionOptions;
  buildPrompt(selection?: ActionSelection): string;
}

const TLDR_PROMPTS: Readonly<Record<string, string>> = {
  '1sentence': 'Give a brief summary in one sentence — just the core point.',
  '2-3sentences': 'Give a brief summary in 2–3 sentences.',
  paragraph: 'Give a detailed summary in a single paragraph (5–7 sentences).',
};

const EXTRACT_PROMPTS: Readonly<Record<string, string>> = {
  table:
    'Extract all the key data: numbers, dates, names, facts. Present the result as a Markdown table with "Category" and "Value" columns.',
  json: 'Extract all the key data: numbers, dates, names, facts. Present the result as a valid JSON object grouped by category.',
  list: 'Extract all the key data: numbers, dates, names, facts. Present the result as a bulleted list grouped by category.',
};

const TRANSLATE_CHOICES: readonly ActionChoice[] = [
  { id: 'ru', label: 'Русский' },
  { id: 'en', label: 'English' },
  { id: 'de', label: 'Deutsch' },
  { id: 'es', label: 'Español' },
  { id: 'fr', label: 'Français' },
  { id: 'it', label: 'Italiano' },
  { id: 'pt', label: 'Português' },
  { id: 'zh', label: '中文' },
  { id: 'ja', label: '日本語' },
  { id: 'ar', label: 'العربية' },
];

function labelOf(choices: readonly ActionChoice[], id: string | undefined): string | undefined {
  return choices.find((c) => c.id === id)?.label;
}

/** Picks the first listed choice when the input names none, so a prompt is always built. */
function fromTable(
  table: Readonly<Record<string, string>>,
  choices: readonly ActionChoice[],
  selection: ActionSelection | undefined,
): string {
  const id = selection?.id;
  const hit = id !== undefined ? table[id] : undefined;
  if (hit !== undefined) return hit;
  return table[choices[0]!.id]!;
}

export function translatePrompt(language: string): string {
  return `Translate the entire text into ${language}, preserving its style, tone, and formatting. Keep terminology accurate.`;
}

function translateLanguage(selection: ActionSelection | undefined): string {
  const custom = selection?.custom?.trim();
  if (custom) return custom;
  return labelOf(TRANSLATE_CHOICES, selection?.id) ?? TRANSLATE_CHOICES[0]!.label;
}

const TLDR_CHOICES: readonly ActionChoice[] = [
  { id: '1sentence', label: 'One sentence' },
  { id: '2-3sentences', label: '2–3 sentences' },
  { id: 'paragraph', label: 'Paragraph' },
];

const EXTRACT_CHOICES: readonly ActionChoice[] = [
  { id: 'table', label: 'Table' },
  { id: 'json', label: 'JSON' },
  { id: 'list', label: 'List' },
];

/** The catalogue in its fixed order; index + 1 is the action's number key. */
export const ACTIONS: readonly Action[] = [
  {
    key: 'V',
    label: 'Summarize',
    description:
      'A structured summary: key points, facts, and takeaways from text, video, or a screenshot — with headings and lists.',
    systemPrompt:
      'You are an expert at structuring information. Produce clean, hierarchical summaries with no fluff. Answer right away and as fully as possible, do NOT ask permission to continue. If data is missing — give the best answer based on what you have, and note the limitations in a "⚠️ Caveats" section. Format in Markdown.',
    color: '#818cf8',
    buildPrompt: () =>
      'Make a structured summary of this content with the key points. Use headings and bulleted lists.',
  },
  {
    key: 'S',
    label: 'TL;DR',
    description:
      'The gist in one or two sentences or a short paragraph — when you need to grasp the meaning in seconds.',
    systemPrompt:
      'You produce ultra-brief summaries. No preamble, just the essence. Answer right away, do NOT ask permission to continue. Format in Markdown.',
    color: '#fbbf24',
    options: { title: 'How long should the TL;DR be?', choices: TLDR_CHOICES, allowCustom: false },
    buildPrompt: (selection) => fromTable(TLDR_PROMPTS, TLDR_CHOICES, selection),
  },
  {
    key: 'T',
    label: 'Translate',
    description:
      'Translate text into the language you choose, preserving its style, tone, and formatting.',
    systemPrompt:
      "You are a professional translator. Preserve the author's style, tone, and formatting. Render terminology accurately. Answer right away with no preamble.",
    color: '#34d399',
    options: {
      title: 'Translate into which language?',
      choices: TRANSLATE_CHOICES,
      allowCustom: true,
    },
    buildPrompt: (selection) => translatePrompt(translateLanguage(selection)),
  },
  {
    key: 'Q',
    label: 'Q&A',
    description:
      'Prep for questions on the content: likely questions with short answers — for an interview, exam, or conversation.',
    systemPrompt:
      'You help the user be ready for a conversation / interview / exam on the content. Answer right away and as fully as possible, do NOT ask permission to continue. Format in Markdown.',
    color: '#38bdf8',
    buildPrompt: () =>
      'Prepare me for questions on this content: 5–7 likely questions with a short answer to each.',
  },
  {
    key: 'M',
    label: 'Extract',
    description:
      'Pull out the data: numbers, dates, names, and facts — as a table, JSON, or a list.',
    systemPrompt:
      'You are a fact extractor. Output only structured data, no interpretation and no preamble. Format in Markdown.',
    color: '#fb7185',
    options: {
      title: 'What format should the data be in?',
      choices: EXTRACT_CHOICES,
      allowCustom: false,
    },
    buildPrompt: (selection) => fromTable(EXTRACT_PROMPTS, EXTRACT_CHOICES, selection),
  },
  {
    key: 'R',
    label: 'Research',
    description:
      'Searches the web across multiple sources, cross-checks the facts, and builds a report with figures and links.',
    systemPrompt:
      "You are a research analyst with access to web search. Investigate the topic across SEVERAL independent sources via the web_search tool, cross-check the data, and assemble a structured report: a brief conclusion at the top, then sections with facts, figures, and dates. Base key claims on the sources you find and include links. Don't just retell a single source — search and verify. If data is contradictory or outdated — note it. Be economical with search: 2–3 precise queries are usually enough, don't run extra searches if you already have the facts. Answer right away and as fully as possible, do NOT ask permission to continue. Format in Markdown.",
    color: '#6366f1',
    buildPrompt: () =>
      'Do web research on the topic in the screenshot (and the link, if there is one): find up-to-date information across several sources, cross-check the facts, and assemble a structured report with key figures, conclusions, and source links.',
  },
];

/** Only Research offers the web search tool. */
export const RESEARCH_KEY: ActionKey = 'R';

export function isActionKey(value: unknown): value is ActionKey {
  return typeof value === 'string' && ACTIONS.some((a) => a.key === value);
}

export function getAction(key: string): Action | undefined {
  return ACTIONS.find((a) => a.key === key);
}

/** Action at a 1-based position (the number key), if any. */
export function actionAtPosition(position: number): Action | undefined {
  return Number.isInteger(position) && position >= 1 ? ACTIONS[position - 1] : undefined;
}

export function actionColor(key: string): string | undefined {
  return getAction(key)?.color;
}

export function choiceLabel(key: string, id: string): string | undefined {
  const options = getAction(key)?.options;
  return options ? labelOf(options.choices, id) : undefined;
}

/**
 * The line shown as the user's turn: the label alone, or label " → " the chosen answer
 * (the choice's label, or typed text for a free answer).
 */
export function actionDisplayLine(key: string, selection?: ActionSelection): string {
  const action = getAction(key);
  if (!action) return '';
  if (!action.options) return action.label;
  const custom = action.options.allowCustom ? selection?.custom?.trim() : undefined;
  const answer =
    custom || (selection?.id !== undefined ? choiceLabel(key, selection.id) : undefined);
  return answer ? `${action.label} → ${answer}` : action.label;
}
