import { describe, expect, it } from 'vitest';
import type { Rect } from './geometry';
import { dimBands, handleBoxes, sizeLabelPlacement, type LabelPlacement } from './layout';

const viewport = { width: 1000, height: 800 };

describe('dimBands', () => {
  it('covers exactly the window outside the selection: above, below, left, right', () => {
    expect(dimBands({ x: 100, y: 50, w: 300, h: 200 }, viewport)).toEqual([
      { left: 0, top: 0, width: 1000, height: 50 },
      { left: 0, top: 250, width: 1000, height: 550 },
      { left: 0, top: 50, width: 100, height: 200 },
      { left: 400, top: 50, width: 600, height: 200 },
    ]);
  });

  it('yields empty bands, never negative ones, for a selection running past the window', () => {
    const bands = dimBands({ x: -20, y: -10, w: 1100, h: 900 }, viewport);
    expect(bands).toEqual([
      { left: 0, top: 0, width: 1000, height: 0 },
      { left: 0, top: 800, width: 1000, height: 0 },
      { left: 0, top: 0, width: 0, height: 800 },
      { left: 1000, top: 0, width: 0, height: 800 },
    ]);
  });

  it('leaves no gap or overlap: the bands and the selection add up to the window', () => {
    const sel = { x: 7, y: 13, w: 211, h: 97 };
    const area = dimBands(sel, viewport).reduce((sum, b) => sum + b.width * b.height, 0);
    expect(area + sel.w * sel.h).toBe(viewport.width * viewport.height);
  });
});

describe('handleBoxes', () => {
  it('centres 10 × 10 squares on the corners', () => {
    expect(handleBoxes(100, 60).corners).toEqual([
      { left: -5, top: -5, width: 10, height: 10 },
      { left: 95, top: -5, width: 10, height: 10 },
      { left: -5, top: 55, width: 10, height: 10 },
      { left: 95, top: 55, width: 10, height: 10 },
    ]);
  });

  it('puts 10 × 7 bars on the edge midpoints, pushed 3.5 px outwards', () => {
    expect(handleBoxes(100, 60).edges).toEqual([
      { left: 45, top: -7, width: 10, height: 7 },
      { left: 45, top: 60, width: 10, height: 7 },
      { left: -8.5, top: 26.5, width: 10, height: 7 },
      { left: 98.5, top: 26.5, width: 10, height: 7 },
    ]);
  });
});

describe('sizeLabelPlacement', () => {
  const cases: [string, Rect, LabelPlacement | null][] = [
    ['room below, far from the left', { x: 300, y: 100, w: 200, h: 100 }, { side: 'below', align: 'right' }],
    ['touching the window bottom', { x: 300, y: 600, w: 200, h: 200 }, { side: 'above', align: 'right' }],
    ['just enough room below (y + h + 32 = height)', { x: 300, y: 668, w: 200, h: 100 }, { side: 'below', align: 'right' }],
    ['one pixel short of room below', { x: 300, y: 669, w: 200, h: 100 }, { side: 'above', align: 'right' }],
    ['right edge 75 px from the left', { x: 0, y: 100, w: 75, h: 100 }, { side: 'below', align: 'left' }],
    ['right edge 76 px from the left', { x: 0, y: 100, w: 76, h: 100 }, { side: 'below', align: 'right' }],
    ['bottom-left corner', { x: 10, y: 700, w: 60, h: 100 }, { side: 'above', align: 'left' }],
    ['48 wide', { x: 300, y: 100, w: 48, h: 100 }, null],
    ['24 high', { x: 300, y: 100, w: 200, h: 24 }, null],
    ['smallest with a label (49 × 25)', { x: 300, y: 100, w: 49, h: 25 }, { side: 'below', align: 'right' }],
  ];
  it.each(cases)('%s', (_, sel, expected) => {
    expect(sizeLabelPlacement(sel, viewport.height)).toEqual(expected);
  });
});
