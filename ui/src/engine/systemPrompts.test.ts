import { describe, expect, it } from 'vitest';
import { actionSystemPrompt, generalSystemPrompt } from './systemPrompts';

const LANGUAGE_TAIL =
  '. Use this language by default for the entire answer, even if the source text is in another language — except when the user explicitly asks to answer or translate into another language (then do as they ask).';

describe('system prompts', () => {
  it('joins the opening, the rules and the language with nothing between them', () => {
    const prompt = generalSystemPrompt('Deutsch');
    expect(prompt.startsWith('You are Zenlark, an AI screenshot assistant. Answer right away and as fully as possible,  Do NOT ask permission')).toBe(true);
    expect(prompt).toContain('(e.g. twitchtracker.com/<nick> or sullygnome.com for Twitch stats)');
    expect(prompt).toContain('in a "⚠️ Caveats" section. Format the answer in Markdown. Answer in this language: Deutsch' + LANGUAGE_TAIL);
    expect(prompt.endsWith(LANGUAGE_TAIL)).toBe(true);
  });

  it('puts the action prompt in place of the opening', () => {
    const general = generalSystemPrompt('English');
    const action = actionSystemPrompt('You summarize.', 'English');
    const opening = 'You are Zenlark, an AI screenshot assistant. Answer right away and as fully as possible, ';
    expect(action).toBe('You summarize.' + general.slice(opening.length));
    expect(action.startsWith('You summarize. Do NOT ask')).toBe(true);
  });
});
