import { describe, expect, it } from 'vitest';
import {
  clampToArea,
  isCapturable,
  roundHalfUp,
  scaleFactor,
  selectionRect,
  toPhysical,
  type Point,
  type Rect,
} from './geometry';

describe('roundHalfUp', () => {
  it.each([
    [2.5, 3],
    [2.4999, 2],
    [-2.5, -2],
    [-2.6, -3],
    [0.49999999999999994, 0],
  ])('%d → %d', (value, expected) => {
    expect(roundHalfUp(value)).toBe(expected);
  });
});

describe('selectionRect', () => {
  const cases: [string, Point, Point, Rect][] = [
    ['forward drag', { x: 100, y: 100 }, { x: 300, y: 250 }, { x: 100, y: 100, w: 200, h: 150 }],
    ['reversed drag', { x: 300, y: 250 }, { x: 100, y: 100 }, { x: 100, y: 100, w: 200, h: 150 }],
    ['up and right', { x: 10, y: 90 }, { x: 70, y: 20 }, { x: 10, y: 20, w: 60, h: 70 }],
    ['halves round up', { x: 10.5, y: 20.5 }, { x: 30, y: 41 }, { x: 11, y: 21, w: 20, h: 21 }],
    ['no movement', { x: 5, y: 7 }, { x: 5, y: 7 }, { x: 5, y: 7, w: 0, h: 0 }],
  ];
  it.each(cases)('%s', (_, a, b, expected) => {
    expect(selectionRect(a, b)).toEqual(expected);
  });

  it('gives the same rectangle for a drag and its reverse', () => {
    const a = { x: 812.5, y: 40.25 };
    const b = { x: 3.5, y: 600.75 };
    expect(selectionRect(b, a)).toEqual(selectionRect(a, b));
  });
});

describe('clampToArea', () => {
  const area = { width: 1920, height: 1080 };
  it.each<[string, Point, Point]>([
    ['inside, fractions kept', { x: 10.5, y: 1079.25 }, { x: 10.5, y: 1079.25 }],
    ['on the far edges', { x: 1920, y: 1080 }, { x: 1920, y: 1080 }],
    ['left of the window', { x: -0.5, y: 300 }, { x: 0, y: 300 }],
    ['above the window', { x: 300, y: -1200 }, { x: 300, y: 0 }],
    ['beyond the right and bottom edges', { x: 3000, y: 1081 }, { x: 1920, y: 1080 }],
    ['on a monitor up and to the left', { x: -2560, y: -40 }, { x: 0, y: 0 }],
  ])('%s', (_, point, expected) => {
    expect(clampToArea(point, area)).toEqual(expected);
  });
});

describe('isCapturable', () => {
  it.each([
    [8, 8, true],
    [200, 200, true],
    [7, 100, false],
    [200, 5, false],
    [8, 7, false],
    [0, 0, false],
  ])('%i × %i → %s', (w, h, expected) => {
    expect(isCapturable({ x: 0, y: 0, w, h })).toBe(expected);
  });
});

describe('scaleFactor', () => {
  it.each([
    ['host scale wins', 1.5, 2, 1.5],
    ['no host scale → device pixel ratio', null, 2, 2],
    ['zero host scale → device pixel ratio', 0, 1.25, 1.25],
    ['negative host scale → device pixel ratio', -1, 2, 2],
    ['nothing usable → 1', null, 0, 1],
    ['device pixel ratio missing → 1', null, undefined, 1],
    ['not a number → 1', Number.NaN, Number.NaN, 1],
  ])('%s', (_, host, dpr, expected) => {
    expect(scaleFactor(host, dpr)).toBe(expected);
  });
});

describe('toPhysical', () => {
  it.each([
    ['the 1.5 example', { x: 100, y: 100, w: 200, h: 150 }, 1.5, { x: 150, y: 150, w: 300, h: 225 }],
    ['halves round up', { x: 1, y: 3, w: 5, h: 7 }, 1.5, { x: 2, y: 5, w: 8, h: 11 }],
    ['quarter scale steps', { x: 2, y: 6, w: 10, h: 9 }, 1.25, { x: 3, y: 8, w: 13, h: 11 }],
    ['factor 1 is the identity', { x: 17, y: 4, w: 9, h: 8 }, 1, { x: 17, y: 4, w: 9, h: 8 }],
  ])('%s', (_, rect, factor, expected) => {
    expect(toPhysical(rect, factor)).toEqual(expected);
  });
});
