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

/**
 * Pieces of `markdown`, in order, whose concatenation is `markdown`. A cut falls only
 * before an unindented line that starts a new block (not a list item) after a blank line,
 * outside fenced code, and not after a footnote or an HTML block that may span blank
 * lines. Text with link reference definitions stays in one piece.
 */
export function splitBlocks(markdown: string): string[] {
  const pieces: string[] = [];
  let pieceStart = 0;
  let fence: { mark: string; length: number } | null = null;
  let afterBlank = false;

  for (let lineStart = 0; lineStart < markdown.length; ) {
    const newline = markdown.indexOf('\n', lineStart);
    const lineEnd = newline === -1 ? markdown.length : newline + 1;
    const line = markdown.slice(lineStart, newline === -1 ? markdown.length : newline);

    if (fence) {
      const close = FENCE_CLOSE.exec(line);
      if (close?.[1] && close[1][0] === fence.mark && close[1].length >= fence.length) fence = null;
    } else {
      if (LINK_DEFINITION.test(line)) return [markdown];
      if (afterBlank && lineStart > pieceStart && !BLANK.test(line) && !CONTINUES.test(line)) {
        pieces.push(markdown.slice(pieceStart, lineStart));
        pieceStart = lineStart;
      }
      if (FOOTNOTE.test(line) || LONG_HTML.test(line)) break;
      const open = FENCE_OPEN.exec(line);
      if (open?.[1]) fence = { mark: open[1].charAt(0), length: open[1].length };
      afterBlank = BLANK.test(line);
    }
    lineStart = lineEnd;
  }
  pieces.push(markdown.slice(pieceStart));
  return pieces;
}
