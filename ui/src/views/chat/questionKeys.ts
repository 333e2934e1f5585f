// What a key press does while an option question is open.

export type QuestionKeyEffect =
  | { kind: 'close' }
  | { kind: 'pick'; index: number }
  | { kind: 'highlight'; index: number }
  /** The focused control (a choice, "OK", "Cancel") acts as if clicked. */
  | { kind: 'press' };

export interface QuestionKeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** Where the keyboard focus is, as far as the question's keys care. */
export type QuestionFocus = 'typed answer' | 'control' | 'elsewhere';

/** Digits pick only among the first nine choices. */
const QUICK_PICKS = 9;

/**
 * The effect of `press` on a question with these choice labels, or null when the key is
 * not the question's and must reach the rest of the window. In the typed-answer field
 * only Escape is taken, so the field receives everything else; on one of the question's
 * own controls Enter is that control's.
 */
export function questionKeyEffect(
  press: QuestionKeyPress,
  labels: readonly string[],
  highlighted: number,
  focus: QuestionFocus,
): QuestionKeyEffect | null {
  if (press.key === 'Escape') return { kind: 'close' };
  if (focus === 'typed answer') return null;
  if (press.key === 'Enter' && focus === 'control') return { kind: 'press' };
  if (labels.length === 0) return null;
  const last = labels.length - 1;
  switch (press.key) {
    case 'Enter':
      return { kind: 'pick', index: Math.min(highlighted, last) };
    case 'ArrowDown':
      return { kind: 'highlight', index: Math.min(highlighted + 1, last) };
    case 'ArrowUp':
      return { kind: 'highlight', index: Math.max(highlighted - 1, 0) };
  }
  if ([...press.key].length !== 1) return null;
  const digit = press.key >= '1' && press.key <= '9' ? Number(press.key) : 0;
  if (digit >= 1 && digit <= Math.min(labels.length, QUICK_PICKS)) return { kind: 'pick', index: digit - 1 };
  if (press.ctrlKey || press.altKey || press.metaKey) return null;
  const letter = press.key.toLocaleLowerCase();
  const index = labels.findIndex((label) => label.toLocaleLowerCase().startsWith(letter));
  return index >= 0 ? { kind: 'highlight', index } : null;
}
