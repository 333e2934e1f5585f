// The system prompts of a conversation turn.

const GENERAL_OPENING =
  'You are Zenlark, an AI screenshot assistant. Answer right away and as fully as possible, ';

/** Two well-known Twitch statistics sites, used in the tool description and the rules. */
export const TWITCH_STATS_PAGES = [
  'twitchtracker.com/<nick>',
  'sullygnome.com/channel/<nick>',
] as const;
const TWITCH_STATS_SITES = ['twitchtracker.com/<nick>', 'sullygnome.com'] as const;

const COMMON_RULES =
  ' Do NOT ask permission to continue and do not offer "say yes to continue". If the answer needs data that isn\'t on the screenshot (statistics, up-to-date figures, facts, prices) — do NOT send the user to third-party sites and do NOT refuse: call the fetch_url tool, load suitable sources (e.g. ' +
  TWITCH_STATS_SITES.join(' or ') +
  ' for Twitch stats) and analyze the data yourself. If data is still missing or there are assumptions — give the best possible answer based on what you have, and briefly list the limitations at the end in a "⚠️ Caveats" section. Format the answer in Markdown.';

function languageInstruction(language: string): string {
  return (
    ' Answer in this language: ' +
    language +
    '. Use this language by default for the entire answer, even if the source text is in another language — except when the user explicitly asks to answer or translate into another language (then do as they ask).'
  );
}

export function generalSystemPrompt(language: string): string {
  return GENERAL_OPENING + COMMON_RULES + languageInstruction(language);
}

export function actionSystemPrompt(actionPrompt: string, language: string): string {
  return actionPrompt + COMMON_RULES + languageInstruction(language);
}
