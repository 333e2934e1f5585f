// The UI layer's shortcut rules: stricter than the host's, and the only source of the
// normal form ("Ctrl+Shift+B") that is sent with `update_hotkey`.

export type HotkeyCheck = { ok: true; hotkey: string } | { ok: false; message: string };

type ModifierName = 'Ctrl' | 'Shift' | 'Alt' | 'Super';

const MODIFIER_ORDER: readonly ModifierName[] = ['Ctrl', 'Shift', 'Alt', 'Super'];

const MODIFIER_WORDS: ReadonlyMap<string, ModifierName> = new Map([
  ['ctrl', 'Ctrl'],
  ['control', 'Ctrl'],
  ['shift', 'Shift'],
  ['alt', 'Alt'],
  ['super', 'Super'],
  ['win', 'Super'],
  ['meta', 'Super'],
  ['cmd', 'Super'],
]);

// F1–F24 without leading zeros.
const MAIN_KEY = /^(?:[A-Z]|[0-9]|F(?:[1-9]|1[0-9]|2[0-4]))$/;

const failure = (message: string): HotkeyCheck => ({ ok: false, message });

/** Checks a shortcut text and returns its normal form, or the message to show. */
export function normalizeHotkey(text: string): HotkeyCheck {
  if (text.trim() === '') return failure("The hotkey can't be empty.");

  const parts = text.split('+').map((part) => part.trim());
  if (parts.length < 2) return failure('The hotkey needs at least one modifier and one key, e.g. Ctrl+Shift+B.');

  const modifiers = new Set<ModifierName>();
  let key: string | null = null;
  for (const part of parts) {
    const modifier = MODIFIER_WORDS.get(part.toLowerCase());
    if (modifier) {
      modifiers.add(modifier);
      continue;
    }
    if (key !== null) {
      return failure(
        `Invalid hotkey token: "${part}". Expected one modifier or one key A–Z / 0–9 / F1–F24.`,
      );
    }
    const upper = part.toUpperCase();
    if (!MAIN_KEY.test(upper)) return failure(`Invalid key "${part}". Allowed: A–Z, 0–9, or F1–F24.`);
    key = upper;
  }

  if (key === null) return failure('The hotkey must include one key A–Z, 0–9, or F1–F24.');
  // A guard only: two parts without a modifier already fail as two keys.
  if (modifiers.size === 0) return failure('The hotkey needs at least one modifier (Ctrl, Shift, Alt, Super).');
  return { ok: true, hotkey: [...MODIFIER_ORDER.filter((m) => modifiers.has(m)), key].join('+') };
}
