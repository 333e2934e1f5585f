import { goesOn } from './continues';

// A growing answer is re-parsed on every frame; cutting it into pieces that render the
// same one by one as together lets the finished pieces keep their rendering, so only the
// last piece is parsed again.

const FENCE_OPEN = /^\s*(`{3,}|~{3,})/;
const FENCE_CLOSE = /^\s*(`{3,}|~{3,})\s*$/;
const BLANK = /^\s*$/;
// A list item may go on after a blank line, and so may anything indented.
const CONTINUES = /^(\s|[-*+](\s|$)|\d{1,9}[.)](\s|$))/;
// A link reference may be used before its definition (which may sit in a block quote or
// a list item), anywhere in the text.
const LINK_DEFINITION = /^[\s>]*(?:[-*+]\s+|\d{1,9}[.)]\s+)?\[[^\]^][^\]]*\]:/;
// Footnotes tie their references to definitions further on, and HTML blocks of these
// kinds run across blank lines until their end marker: what follows stays together.
const FOOTNOTE = /\[\^[^\]\s]+\]/;
const LONG_HTML = /^ {0,3}<(script|pre|style|textarea|!--|\?|![A-Za-z]|!\[CDATA\[)/i;

type Fence = { mark: string; length: number };

/** Where a scan stands: after `lineStart`'s complete lines, with the pieces cut so far. */
interface Scan {
  pieces: string[];
  pieceStart: number;
  lineStart: number;
  fence: Fence | null;
  afterBlank: boolean;
  /** `whole`: link references seen, the text is one piece; `rest`: no more cuts. */
  end: 'open' | 'whole' | 'rest';
}

const freshScan = (): Scan => ({ pieces: [], pieceStart: 0, lineStart: 0, fence: null, afterBlank: false, end: 'open' });

/** Takes in one line, from `lineStart` up to (not including) its line break. */
function scanLine(scan: Scan, markdown: string, lineStart: number, line: string): void {
  if (scan.fence) {
    const close = FENCE_CLOSE.exec(line);
    if (close?.[1] && close[1][0] === scan.fence.mark && close[1].length >= scan.fence.length) scan.fence = null;
    return;
  }
  if (LINK_DEFINITION.test(line)) {
    scan.end = 'whole';
    return;
  }
  if (scan.afterBlank && lineStart > scan.pieceStart && !BLANK.test(line) && !CONTINUES.test(line)) {
    scan.pieces.push(markdown.slice(scan.pieceStart, lineStart));
    scan.pieceStart = lineStart;
  }
  if (FOOTNOTE.test(line) || LONG_HTML.test(line)) {
    scan.end = 'rest';
    return;
  }
  const open = FENCE_OPEN.exec(line);
  if (open?.[1]) scan.fence = { mark: open[1].charAt(0), length: open[1].length };
  scan.afterBlank = BLANK.test(line);
}

function piecesOf(scan: Scan, markdown: string): string[] {
  return scan.end === 'whole' ? [markdown] : [...scan.pieces, markdown.slice(scan.pieceStart)];
}

/**
 * Cuts a text that grows at its end, as `splitBlocks` does, taking in only what was
 * added since the last call: a streamed answer costs one pass in all, not one per frame.
 * Complete lines are scanned once; a last line without its line break is looked at again
 * each time. A text that is not the last one plus more starts the scan over (`growing`:
 * see `goesOn`).
 */
export function createBlockSplitter(): (markdown: string, growing?: boolean) => string[] {
  let scan = freshScan();
  let scanned = '';
  return (markdown, growing = false) => {
    if (!goesOn(markdown, scanned, growing)) {
      scan = freshScan();
      scanned = '';
    }
    while (scan.end === 'open') {
      const newline = markdown.indexOf('\n', scan.lineStart);
      if (newline === -1) break;
      scanLine(scan, markdown, scan.lineStart, markdown.slice(scan.lineStart, newline));
      scan.lineStart = newline + 1;
    }
    scanned = markdown.slice(0, scan.lineStart);
    if (scan.end !== 'open' || scan.lineStart >= markdown.length) return piecesOf(scan, markdown);
    // The unfinished last line counts as it stands now, without moving the scan on.
    const last: Scan = { ...scan, pieces: scan.pieces.slice() };
    scanLine(last, markdown, scan.lineStart, markdown.slice(scan.lineStart));
    return piecesOf(last, markdown);
  };
}

/**
 * Pieces of `markdown`, in order, whose concatenation is `markdown`. A cut falls only
 * before an unindented line that starts a new block (not a list item) after a blank line,
 * outside fenced code, and not after a footnote or an HTML block that may span blank
 * lines. Text with link reference definitions stays in one piece.
 */
export function splitBlocks(markdown: string): string[] {
  return createBlockSplitter()(markdown);
}
