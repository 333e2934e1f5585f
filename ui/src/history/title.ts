// Titles the store derives for a session until a generated one arrives.
import type { ConversationTurn } from './types';

export const TITLE_LABELS: Readonly<Record<string, string>> = {
  V: 'Summary',
  S: 'TL;DR',
  T: 'Translation',
  Q: 'Q&A',
  M: 'Extract',
  R: 'Research',
};

/** Collapses white space, trims, and cuts to `n` characters (code points) with "…". */
export function shortenText(text: string, n: number): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(flat);
  if (chars.length <= n) return flat;
  return `${chars.slice(0, n).join('').trimEnd()}…`;
}

function firstNonBlankLine(text: string): string {
  return text.split(/\r\n|\r|\n/).find((line) => line.trim() !== '') ?? '';
}

function firstNonBlank(thread: readonly ConversationTurn[], role: ConversationTurn['role']) {
  return thread.find((t) => t.role === role && t.text.trim() !== '');
}

export function deriveTitle(
  thread: readonly ConversationTurn[],
  commandKey: string | null,
): string {
  const label = commandKey !== null ? TITLE_LABELS[commandKey] : undefined;
  const user = firstNonBlank(thread, 'user');
  const assistant = firstNonBlank(thread, 'assistant');

  let start = '';
  if (user) {
    // An action whose thread line is just its title label says nothing new: use the answer.
    start =
      label !== undefined && assistant && shortenText(user.text, 80) === label
        ? firstNonBlankLine(assistant.text)
        : user.text;
  } else if (assistant) {
    start = firstNonBlankLine(assistant.text);
  }

  const text = shortenText(start.replace(/^[#>*\-\s]+/, ''), 50);
  if (label !== undefined) return text !== '' && text !== label ? `${label}: ${text}` : label;
  return text !== '' ? text : 'Untitled';
}
