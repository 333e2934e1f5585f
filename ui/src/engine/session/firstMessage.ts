// The message texts the controller builds: the first message's blocks, the sources block,
// and the request history rebuilt from a stored conversation.

import type {
  ContentBlockParam,
  ImageBlockParam,
  MessageParam,
} from '@anthropic-ai/sdk/resources/messages';
import type { Source } from '../conversationTurn';
import type { Turn } from './state';

export const LINK_TEXT_MAX_CHARS = 18_000;

export const LINK_PREFIX_WITH_IMAGE =
  'Full text from the link (video subtitles / article text) — use it as the primary source:';
export const LINK_PREFIX_WITHOUT_IMAGE =
  'This is the material to analyze — full text from the link (video subtitles / article text). There is no screenshot, rely on this text:';

export function imageBlock(image: string): ImageBlockParam {
  return { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: image } };
}

export function linkTextBlock(text: string, withImage: boolean): ContentBlockParam {
  const prefix = withImage ? LINK_PREFIX_WITH_IMAGE : LINK_PREFIX_WITHOUT_IMAGE;
  return { type: 'text', text: prefix + '\n\n' + text.slice(0, LINK_TEXT_MAX_CHARS) };
}

export function linkFailureBlock(link: string, description: string): ContentBlockParam {
  return { type: 'text', text: "[Couldn't load " + link.trim() + ': ' + description + ']' };
}

/** True when the answer already names its sources itself. */
function citesSources(text: string, sources: readonly Source[]): boolean {
  const lower = text.toLowerCase();
  const mentions = lower.includes('source') || lower.includes('источник');
  return mentions && sources.some((s) => text.includes(s.url));
}

/** The answer with a numbered sources list appended, unless it has no use for one. */
export function withSourcesBlock(text: string, sources: readonly Source[]): string {
  if (sources.length === 0 || text.trim() === '' || citesSources(text, sources)) return text;
  const lines = sources.map((s, i) => `${i + 1}. [${s.title}](${s.url})`);
  return text + '\n\n---\n\n**Sources**\n\n' + lines.join('\n');
}

/** The text to repeat when a user message is asked again. */
export function messageText(message: MessageParam): string {
  if (typeof message.content === 'string') return message.content;
  const texts = message.content.filter((b) => b.type === 'text');
  const last = texts[texts.length - 1];
  return last && last.type === 'text' ? last.text : 'Regenerating';
}

/** The request history of a reopened conversation: shown texts, the image, no link text. */
export function rebuildRequestHistory(turns: readonly Turn[], image: string | null): MessageParam[] {
  // An answer stopped before its first word is no message, and its question went unanswered.
  const unanswered = (at: number): boolean => turns[at]?.role === 'assistant' && turns[at]!.text === '';
  const answered = turns.filter((turn, at) => !unanswered(turn.role === 'assistant' ? at : at + 1));
  let firstUser = true;
  return answered.map((turn): MessageParam => {
    if (turn.role === 'assistant') return { role: 'assistant', content: turn.text };
    if (firstUser && image !== null) {
      firstUser = false;
      return { role: 'user', content: [imageBlock(image), { type: 'text', text: turn.text }] };
    }
    firstUser = false;
    return { role: 'user', content: turn.text };
  });
}
