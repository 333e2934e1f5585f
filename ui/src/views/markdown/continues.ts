// Characters at the end of the last text that a growing text is checked against.
const SEAM = 64;

/**
 * Whether `text` is `last` with more after it. While an answer streams in it only ever
 * grows at its end, and comparing the whole of a long answer on every frame would make
 * its drawing cost grow with the square of its length: a text said to be `growing` is
 * checked only at the seam. Any other text is compared in full.
 */
export function goesOn(text: string, last: string, growing: boolean): boolean {
  if (text.length < last.length) return false;
  if (!growing) return text.startsWith(last);
  const seam = Math.max(0, last.length - SEAM);
  return text.startsWith(last.slice(seam), seam);
}
