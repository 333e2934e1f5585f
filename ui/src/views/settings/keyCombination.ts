// Turns a key press into a shortcut text for the recorder. The text is built in the
// normal order (Ctrl, Shift, Alt, Super) so a valid one needs no further rewriting.

export type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

// Keys that only modify; pressing one alone must not end recording.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

// What the key produces, not where it sits: a shifted digit gives a symbol and no key.
const MAIN_KEY = /^(?:[a-zA-Z]|[0-9]|F(?:[1-9]|1[0-9]|2[0-4]))$/;

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

/**
 * The held modifiers and the pressed key joined by "+", or null when the key is a modifier
 * or not a Latin letter, a digit or F1–F24. Validity (a modifier present) is not checked.
 */
export function combinationFromKeyPress(press: KeyPress): string | null {
  if (isModifierKey(press.key) || !MAIN_KEY.test(press.key)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.shiftKey) parts.push('Shift');
  if (press.altKey) parts.push('Alt');
  // WebKitGTK reports the Super key as Meta.
  if (press.metaKey) parts.push('Super');
  parts.push(press.key.length === 1 ? press.key.toUpperCase() : press.key);
  return parts.join('+');
}
