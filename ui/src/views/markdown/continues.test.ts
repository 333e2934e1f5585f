import { describe, expect, it } from 'vitest';
import { goesOn } from './continues';

const LONG = 'x'.repeat(500) + 'the end of the last text';

describe('goesOn', () => {
  it.each<[name: string, text: string, last: string, growing: boolean, expected: boolean]>([
    ['more after the last text', `${LONG} and more`, LONG, false, true],
    ['more after it, while growing', `${LONG} and more`, LONG, true, true],
    ['the same text', LONG, LONG, true, true],
    ['a shorter text', LONG.slice(0, -1), LONG, true, false],
    ['another end, while growing', `${LONG.slice(0, -3)}XYZ more`, LONG, true, false],
    ['another start, checked in full', `y${LONG.slice(1)} more`, LONG, false, false],
    ['from nothing', 'anything', '', true, true],
  ])('%s', (_name, text, last, growing, expected) => {
    expect(goesOn(text, last, growing)).toBe(expected);
  });
});
