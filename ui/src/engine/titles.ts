// A short session title from the first exchange, by a small fast model.

import { makeAnthropicClient, SHORT_TIMEOUT_MS, type ClientTarget } from './anthropicClient';

export const TITLE_MODEL = 'claude-haiku-4-5';
const INPUT_MAX_CHARS = 600;
const TITLE_MAX_CHARS = 60;

export interface TitleInput {
  firstUser: string;
  firstAssistant: string;
  signal: AbortSignal;
  target?: ClientTarget;
}

function squeeze(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, INPUT_MAX_CHARS);
}

export function cleanTitle(reply: string): string {
  let title = reply.trim();
  title = title.replace(/^["'«»“”]+/, '').replace(/["'«»“”]+$/, '');
  title = title.replace(/^\s*(?:название|title)\s*[:—-]\s*/i, '');
  title = title.replace(/\s+/g, ' ');
  title = title.replace(/[.。]+$/, '').trim();
  if (title.length > TITLE_MAX_CHARS) title = title.slice(0, TITLE_MAX_CHARS).trimEnd();
  return title;
}

/** A title, or null when there is nothing to title or the reply is empty. */
export async function generateTitle(input: TitleInput): Promise<string | null> {
  const user = squeeze(input.firstUser);
  const assistant = squeeze(input.firstAssistant);
  if (user === '' && assistant === '') return null;
  const client = await makeAnthropicClient(SHORT_TIMEOUT_MS, input.target);
  const prompt =
    'Come up with a very short title (3–6 words) for this conversation in the language of the request. Only the title itself, no quotes, no trailing period, no prefixes like "Title:".' +
    '\n\nRequest: ' +
    user +
    '\n\nStart of the answer: ' +
    assistant;
  const message = await client.messages.create(
    {
      model: TITLE_MODEL,
      max_tokens: 24,
      messages: [{ role: 'user', content: prompt }],
    },
    { signal: input.signal },
  );
  const reply = message.content
    .map((block) => (block.type === 'text' ? block.text : ''))
    .filter((text) => text !== '')
    .join(' ');
  const title = cleanTitle(reply);
  return title === '' ? null : title;
}
