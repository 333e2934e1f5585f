// Selection arithmetic: mouse points in logical (CSS) pixels to the rectangle the host
// crops, in the captured frame's physical pixels.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The window's size in logical pixels. */
export interface Area {
  width: number;
  height: number;
}

/**
 * The point moved onto the window: a drag continued onto a neighbouring monitor reports
 * positions outside it (negative ones past the left or top edge), which the host refuses.
 */
export function clampToArea(point: Point, area: Area): Point {
  return {
    x: Math.min(Math.max(point.x, 0), Math.max(area.width, 0)),
    y: Math.min(Math.max(point.y, 0), Math.max(area.height, 0)),
  };
}

/** A selection smaller than this on either side is treated as a click, not a capture. */
export const MIN_SELECTION = 8;

/** Rounds to the nearest integer, halves upwards (also for negatives: −2.5 → −2). */
export function roundHalfUp(value: number): number {
  // Math.round rounds halves towards +∞, and unlike floor(v + 0.5) never errs just below a half.
  return Math.round(value);
}

/** The rectangle spanned by two points, whichever way the drag went. */
export function selectionRect(a: Point, b: Point): Rect {
  return {
    x: roundHalfUp(Math.min(a.x, b.x)),
    y: roundHalfUp(Math.min(a.y, b.y)),
    w: roundHalfUp(Math.abs(b.x - a.x)),
    h: roundHalfUp(Math.abs(b.y - a.y)),
  };
}

export function isCapturable(rect: Rect): boolean {
  return rect.w >= MIN_SELECTION && rect.h >= MIN_SELECTION;
}

function isPositive(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

/**
 * Physical pixels per logical pixel: the captured monitor's scale as the host reported it,
 * else the page's device pixel ratio, else 1.
 */
export function scaleFactor(hostScale: number | null, devicePixelRatio: number | undefined): number {
  if (isPositive(hostScale)) return hostScale;
  if (isPositive(devicePixelRatio)) return devicePixelRatio;
  return 1;
}

export function toPhysical(rect: Rect, factor: number): Rect {
  return {
    x: roundHalfUp(rect.x * factor),
    y: roundHalfUp(rect.y * factor),
    w: roundHalfUp(rect.w * factor),
    h: roundHalfUp(rect.h * factor),
  };
}
