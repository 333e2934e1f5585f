import { describe, expect, it } from 'vitest';
import {
  ACTIONS,
  actionAtPosition,
  actionColor,
  actionDisplayLine,
  choiceLabel,
  getAction,
  isActionKey,
  type ActionSelection,
} from './actions';
import { ACTION_ICONS, actionIcon } from './actionIcons';

const TRANSLATE_TAIL = ', preserving its style, tone, and formatting. Keep terminology accurate.';

describe('action catalogue', () => {
  it('lists the six actions in their fixed order with keys, labels and colours', () => {
    expect(ACTIONS.map((a) => [a.key, a.label, a.color])).toEqual([
      ['V', 'Summarize', '#818cf8'],
      ['S', 'TL;DR', '#fbbf24'],
      ['T', 'Translate', '#34d399'],
      ['Q', 'Q&A', '#38bdf8'],
      ['M', 'Extract', '#fb7185'],
      ['R', 'Research', '#6366f1'],
    ]);
    expect(actionAtPosition(1)?.key).toBe('V');
    expect(actionAtPosition(6)?.key).toBe('R');
    expect(actionAtPosition(0)).toBeUndefined();
    expect(actionAtPosition(7)).toBeUndefined();
  });

  it('gives options only to TL;DR, Translate and Extract, free answers only to Translate', () => {
    const withOptions = ACTIONS.filter((a) => a.options).map((a) => [
      a.key,
      a.options?.title,
      a.options?.allowCustom,
      a.options?.choices.map((c) => c.id),
    ]);
    expect(withOptions).toEqual([
      ['S', 'How long should the TL;DR be?', false, ['1sentence', '2-3sentences', 'paragraph']],
      [
        'T',
        'Translate into which language?',
        true,
        ['ru', 'en', 'de', 'es', 'fr', 'it', 'pt', 'zh', 'ja', 'ar'],
      ],
      ['M', 'What format should the data be in?', false, ['table', 'json', 'list']],
    ]);
  });

  it('looks actions, colours, icons and choice labels up by key', () => {
    expect(getAction('M')?.label).toBe('Extract');
    expect(getAction('X')).toBeUndefined();
    expect(isActionKey('R')).toBe(true);
    expect(isActionKey('r')).toBe(false);
    expect(actionColor('T')).toBe('#34d399');
    expect(choiceLabel('T', 'zh')).toBe('中文');
    expect(choiceLabel('S', '2-3sentences')).toBe('2–3 sentences');
    expect(choiceLabel('V', 'table')).toBeUndefined();
    expect(new Set(Object.values(ACTION_ICONS)).size).toBe(6);
    expect(actionIcon('R')).toBe(ACTION_ICONS.R);
    expect(actionIcon('X')).toBeUndefined();
  });
});

describe('buildPrompt', () => {
  const cases: [string, ActionSelection | undefined, string][] = [
    [
      'V',
      undefined,
      'Make a structured summary of this content with the key points. Use headings and bulleted lists.',
    ],
    [
      'V',
      { id: 'json', custom: 'x' },
      'Make a structured summary of this content with the key points. Use headings and bulleted lists.',
    ],
    [
      'Q',
      undefined,
      'Prepare me for questions on this content: 5–7 likely questions with a short answer to each.',
    ],
    [
      'R',
      undefined,
      'Do web research on the topic in the screenshot (and the link, if there is one): find up-to-date information across several sources, cross-check the facts, and assemble a structured report with key figures, conclusions, and source links.',
    ],
    ['S', { id: '1sentence' }, 'Give a brief summary in one sentence — just the core point.'],
    ['S', { id: '2-3sentences' }, 'Give a brief summary in 2–3 sentences.'],
    ['S', { id: 'paragraph' }, 'Give a detailed summary in a single paragraph (5–7 sentences).'],
    [
      'M',
      { id: 'table' },
      'Extract all the key data: numbers, dates, names, facts. Present the result as a Markdown table with "Category" and "Value" columns.',
    ],
    [
      'M',
      { id: 'json' },
      'Extract all the key data: numbers, dates, names, facts. Present the result as a valid JSON object grouped by category.',
    ],
    [
      'M',
      { id: 'list' },
      'Extract all the key data: numbers, dates, names, facts. Present the result as a bulleted list grouped by category.',
    ],
    ['T', { id: 'de' }, `Translate the entire text into Deutsch${TRANSLATE_TAIL}`],
    ['T', { id: 'zh' }, `Translate the entire text into 中文${TRANSLATE_TAIL}`],
    ['T', { custom: '  Klingon \n' }, `Translate the entire text into Klingon${TRANSLATE_TAIL}`],
    ['T', { id: 'fr', custom: 'Klingon' }, `Translate the entire text into Klingon${TRANSLATE_TAIL}`],
    ['T', { id: 'fr', custom: '   ' }, `Translate the entire text into Français${TRANSLATE_TAIL}`],
  ];

  it.each(cases)('%s with %j', (key, selection, expected) => {
    expect(getAction(key)?.buildPrompt(selection)).toBe(expected);
  });
});

describe('actionDisplayLine', () => {
  it.each([
    ['V', undefined, 'Summarize'],
    ['R', undefined, 'Research'],
    ['S', { id: '2-3sentences' }, 'TL;DR → 2–3 sentences'],
    ['T', { custom: ' Klingon ' }, 'Translate → Klingon'],
    // What the option question hands over: a listed choice, or a typed answer already trimmed.
    ['T', { id: 'de' }, 'Translate → Deutsch'],
    ['T', { custom: 'Klingon' }, 'Translate → Klingon'],
    ['S', { id: '1sentence' }, 'TL;DR → One sentence'],
    ['T', { id: 'zh' }, 'Translate → 中文'],
    ['M', { id: 'json' }, 'Extract → JSON'],
    // Extract takes no free answer: typed text never reaches the line.
    ['M', { id: 'list', custom: 'YAML' }, 'Extract → List'],
  ] as [string, ActionSelection | undefined, string][])('%s with %j', (key, sel, line) => {
    expect(actionDisplayLine(key, sel)).toBe(line);
  });
});
