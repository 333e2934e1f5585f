// The view's texts that depend on the session's state: placeholders and the hint line.

import type { ContentType } from '../../engine/captureAnalysis';
import type { SessionState } from '../../engine/session/state';

const CONTENT_HINTS: Readonly<Partial<Record<ContentType, string>>> = {
  code: 'Looks like code. Summarize explains the logic, or ask something specific.',
  article:
    'Looks like an article. Summarize captures the gist; the link to the full text was filled in automatically (if found).',
  video: 'Looks like a video. Summarize digests the subtitles — the link was filled in automatically (if found).',
  chat: 'Looks like a conversation. Q&A helps you reply or make sense of the thread.',
  chart: 'Looks like data or a chart. Extract pulls the numbers into a table or JSON.',
  link: 'Found a link — added it for context. Pick an action or ask a question.',
};

export const IMAGE_HINT =
  'Pick an action above, ask your own question, or paste a link. After the answer you can keep the conversation going — Zenlark remembers the screenshot.';
export const LINK_HINT =
  'Link ready. Pick an action above (Summarize / TL;DR / …) or ask a question — Zenlark pulls the text from the link for you.';

type HintState = Pick<SessionState, 'image' | 'contentType'>;

/** The muted line shown before the first turn. */
export function hintText({ image, contentType }: HintState): string {
  if (image === null) return LINK_HINT;
  return (contentType !== null ? CONTENT_HINTS[contentType] : undefined) ?? IMAGE_HINT;
}

type LinkFieldState = Pick<SessionState, 'analysing' | 'image'>;

export function linkPlaceholder({ analysing, image }: LinkFieldState): string {
  if (analysing) return 'Looking for a link in the screenshot…';
  if (image !== null) return 'Link for context — paste one or click here to find it in the shot';
  return 'Paste a link to an article or video — Zenlark pulls in the text';
}

type ComposerState = Pick<SessionState, 'recording' | 'turns' | 'image'>;

export function composerPlaceholder({ recording, turns, image }: ComposerState): string {
  if (recording) return 'Recording… tap the mic to stop';
  if (turns.length > 0) return 'Continue the conversation... (Enter)';
  if (image !== null) return 'Ask about the screenshot... (Enter)';
  return 'Ask about the link... (Enter)';
}
