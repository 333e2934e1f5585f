import { expect, it } from 'vitest';
import { combinationFromKeyPress, type KeyPress } from './keyCombination';

const press = (key: string, held: string = ''): KeyPress => ({
  key,
  ctrlKey: held.includes('c'),
  shiftKey: held.includes('s'),
  altKey: held.includes('a'),
  metaKey: held.includes('m'),
});

it.each([
  // modifiers always in the order Ctrl, Shift, Alt, Super, whatever was held
  [press('b', 'c'), 'Ctrl+B'],
  [press('B', 'sc'), 'Ctrl+Shift+B'],
  [press('F5', 's'), 'Shift+F5'],
  [press('7', 'mac'), 'Ctrl+Alt+Super+7'],
  [press('F24', 'm'), 'Super+F24'],
  [press('z', 'csam'), 'Ctrl+Shift+Alt+Super+Z'],
  // no modifier still yields a combination; the validity test rejects it later
  [press('F5'), 'F5'],
  [press('q'), 'Q'],
  // modifiers pressed alone
  [press('Control', 'c'), null],
  [press('Shift', 's'), null],
  [press('Alt', 'a'), null],
  [press('Meta', 'm'), null],
  [press('AltGraph', 'ca'), null],
  // keys outside A–Z, 0–9, F1–F24
  [press(' ', 'c'), null],
  [press('ArrowUp', 'c'), null],
  [press('Enter', 'c'), null],
  [press('Tab', 'c'), null],
  [press(',', 'c'), null],
  [press('!', 'cs'), null],
  [press('б', 'c'), null],
  [press('é', 'c'), null],
  [press('F25', 'c'), null],
  [press('F0', 'c'), null],
  [press('Unidentified', 'c'), null],
])('%o → %s', (keyPress, expected) => {
  expect(combinationFromKeyPress(keyPress)).toBe(expected);
});
