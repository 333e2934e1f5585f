// Where the selection's decorations go: dimming bands around it, handles on it, and the
// size label beside it. All positions are in logical pixels.

import type { Rect } from './geometry';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export const HANDLE_HALF = 5;
const HANDLE_SIZE = HANDLE_HALF * 2;
const EDGE_HANDLE_WIDTH = 10;
const EDGE_HANDLE_HEIGHT = 7;
const EDGE_HANDLE_PUSH = 3.5;

/**
 * The four areas outside the selection, window-relative: full-width bands above and below,
 * and between them the parts left and right of it. Sizes never go negative, so a drag that
 * ran past the window's edge still yields valid boxes.
 */
export function dimBands(sel: Rect, viewport: Viewport): Box[] {
  const top = Math.max(0, sel.y);
  const bottom = Math.max(top, Math.min(viewport.height, sel.y + sel.h));
  const left = Math.max(0, Math.min(viewport.width, sel.x));
  const right = Math.max(left, Math.min(viewport.width, sel.x + sel.w));
  const middle = bottom - top;
  return [
    { left: 0, top: 0, width: viewport.width, height: top },
    { left: 0, top: bottom, width: viewport.width, height: Math.max(0, viewport.height - bottom) },
    { left: 0, top, width: left, height: middle },
    { left: right, top, width: Math.max(0, viewport.width - right), height: middle },
  ];
}

export interface Handles {
  corners: Box[];
  edges: Box[];
}

/** Handle boxes relative to the selection's top-left corner, for a selection of w × h. */
export function handleBoxes(w: number, h: number): Handles {
  const corner = (cx: number, cy: number): Box => ({
    left: cx - HANDLE_HALF,
    top: cy - HANDLE_HALF,
    width: HANDLE_SIZE,
    height: HANDLE_SIZE,
  });
  // Each bar is centred on its edge's midpoint, then moved outwards.
  const edge = (cx: number, cy: number): Box => ({
    left: cx - EDGE_HANDLE_WIDTH / 2,
    top: cy - EDGE_HANDLE_HEIGHT / 2,
    width: EDGE_HANDLE_WIDTH,
    height: EDGE_HANDLE_HEIGHT,
  });
  return {
    corners: [corner(0, 0), corner(w, 0), corner(0, h), corner(w, h)],
    edges: [
      edge(w / 2, -EDGE_HANDLE_PUSH),
      edge(w / 2, h + EDGE_HANDLE_PUSH),
      edge(-EDGE_HANDLE_PUSH, h / 2),
      edge(w + EDGE_HANDLE_PUSH, h / 2),
    ],
  };
}

export interface LabelPlacement {
  /** below: label's bottom edge LABEL_OFFSET under the box's bottom; above: its top edge LABEL_OFFSET over the box's top. */
  side: 'below' | 'above';
  /** right: label's right edge on the box's right edge; left: on the box's left edge. */
  align: 'right' | 'left';
}

export const LABEL_OFFSET = 26;
const LABEL_MIN_W = 48;
const LABEL_MIN_H = 24;
// Room the label needs under the box before it flips above.
const LABEL_ROOM_BELOW = 32;
// A right-aligned label would start left of the window when the box ends this close to it.
const LABEL_MIN_RIGHT = 72;
const LABEL_RIGHT_INSET = 4;

/** Where the size label goes, or null when the selection is too small to carry one. */
export function sizeLabelPlacement(sel: Rect, viewportHeight: number): LabelPlacement | null {
  if (sel.w <= LABEL_MIN_W || sel.h <= LABEL_MIN_H) return null;
  return {
    side: sel.y + sel.h + LABEL_ROOM_BELOW > viewportHeight ? 'above' : 'below',
    align: sel.x + sel.w - LABEL_RIGHT_INSET < LABEL_MIN_RIGHT ? 'left' : 'right',
  };
}
