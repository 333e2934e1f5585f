// Bounds on the work one rendering of a piece may take. The Markdown parser's cost grows
// with the square of how deep lists and quotes nest, and the whole last piece is parsed
// again on every frame while an answer streams in: past these bounds a piece is shown
// as its plain text, and a long code block stays uncoloured.

/** Characters of one piece that are still parsed as Markdown. */
export const MARKDOWN_LIMIT = 24 * 1024;
/** Characters of one code block that are still coloured. */
export const HIGHLIGHT_LIMIT = 8 * 1024;
/** Characters of new text one render parses, about (a piece is parsed whole). */
export const RENDER_BUDGET = 16 * 1024;
/** Nesting of lists and block quotes that is still parsed. */
export const DEPTH_LIMIT = 32;

const FENCE = /^\s*(`{3,}|~{3,})/;

/**
 * How deep the line's opening nests, as a parser would take it at most: each list
 * marker or `>` opens a level, and so does every two columns of indentation in front
 * of the first.
 */
function lineDepth(markdown: string, start: number, end: number): number {
  let depth = 0;
  let columns = 0;
  let i = start;
  while (i < end) {
    const c = markdown.charCodeAt(i);
    if (c === 0x20 || c === 0x09) {
      // Only the indentation in front of the first marker: later lines carry their own.
      if (depth === 0) columns += c === 0x20 ? 1 : 4;
    } else if (c === 0x3e) {
      depth += 1; // >
    } else if (c === 0x2d || c === 0x2a || c === 0x2b) {
      // - * + open a list item only before a blank or the line's end.
      const next = markdown.charCodeAt(i + 1);
      if (i + 1 < end && next !== 0x20 && next !== 0x09) break;
      depth += 1;
    } else if (c >= 0x30 && c <= 0x39) {
      let j = i;
      while (j < end && j - i < 9 && markdown.charCodeAt(j) >= 0x30 && markdown.charCodeAt(j) <= 0x39) j += 1;
      const mark = markdown.charCodeAt(j);
      const after = markdown.charCodeAt(j + 1);
      if (j >= end || (mark !== 0x2e && mark !== 0x29) || (j + 1 < end && after !== 0x20 && after !== 0x09)) break;
      depth += 1;
      i = j;
    } else break;
    i += 1;
  }
  return depth + Math.floor(columns / 2);
}

/** Whether some line of `markdown` (outside fenced code) nests deeper than the limit. */
export function nestsTooDeep(markdown: string, limit = DEPTH_LIMIT): boolean {
  let fence: string | null = null;
  for (let start = 0; start < markdown.length; ) {
    const newline = markdown.indexOf('\n', start);
    const end = newline === -1 ? markdown.length : newline;
    const open = FENCE.exec(markdown.slice(start, Math.min(end, start + 256)));
    if (open?.[1]) {
      const mark = open[1];
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
    } else if (fence === null && lineDepth(markdown, start, end) > limit) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

/** Whether a piece is to be shown as plain text rather than parsed. */
export function beyondMarkdownLimits(piece: string): boolean {
  return piece.length > MARKDOWN_LIMIT || nestsTooDeep(piece);
}
