import { describe, expect, it } from 'vitest';
import { normalizeHotkey } from './hotkeyNormalize';

const EMPTY = "The hotkey can't be empty.";
const TOO_FEW = 'The hotkey needs at least one modifier and one key, e.g. Ctrl+Shift+B.';
const NO_KEY = 'The hotkey must include one key A–Z, 0–9, or F1–F24.';
const badKey = (part: string) => `Invalid key "${part}". Allowed: A–Z, 0–9, or F1–F24.`;
const extraKey = (part: string) =>
  `Invalid hotkey token: "${part}". Expected one modifier or one key A–Z / 0–9 / F1–F24.`;

describe('normalizeHotkey', () => {
  const accepted: [text: string, normal: string][] = [
    ['Ctrl+Shift+B', 'Ctrl+Shift+B'],
    ['ctrl + shift + b', 'Ctrl+Shift+B'],
    ['b+ctrl', 'Ctrl+B'],
    ['  Ctrl + b  ', 'Ctrl+B'],
    ['alt+win+f5', 'Alt+Super+F5'],
    // Modifier order is fixed and each appears once, whatever word named it.
    ['cmd+META+alt+Shift+control+CTRL+7', 'Ctrl+Shift+Alt+Super+7'],
    ['Super+F1', 'Super+F1'],
    ['shift+f24', 'Shift+F24'],
    ['Ctrl+0', 'Ctrl+0'],
    ['Shift+\tz\n', 'Shift+Z'],
  ];
  it.each(accepted)('%j → %s', (text, normal) => {
    expect(normalizeHotkey(text)).toEqual({ ok: true, hotkey: normal });
  });

  const refused: [text: string, message: string][] = [
    ['', EMPTY],
    [' \t ', EMPTY],
    ['B', TOO_FEW],
    ['Ctrl', TOO_FEW],
    ['ctrl++b', badKey('')],
    ['Ctrl+B+', extraKey('')],
    ['Ctrl+A+B', extraKey('B')],
    ['Ctrl+Space', badKey('Space')],
    ['Ctrl+F05', badKey('F05')],
    ['Ctrl+F0', badKey('F0')],
    ['Ctrl+F25', badKey('F25')],
    ['Ctrl+Num5', badKey('Num5')],
    ['Ctrl+Shift', NO_KEY],
    ['Ctrl+ctrl', NO_KEY],
    ['B+F5', extraKey('F5')],
    ['+B', badKey('')],
    ['B+ ', extraKey('')],
    [' x + 9', extraKey('9')],
  ];
  it.each(refused)('%j is refused', (text, message) => {
    expect(normalizeHotkey(text)).toEqual({ ok: false, message });
  });
});
