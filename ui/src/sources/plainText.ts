// Plain text for the model with the page's structure kept and its layout white space
// dropped: blocks become paragraphs (one blank line between), list items and table rows
// lines, and every other run of white space one blank.

const PARAGRAPH = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'center', 'details', 'dialog', 'div', 'dl', 'fieldset',
  'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'main', 'nav', 'ol',
  'p', 'pre', 'section', 'summary', 'table', 'ul',
]);
const LINE = new Set(['br', 'caption', 'dd', 'dt', 'figcaption', 'li', 'tr']);
const CELL = new Set(['td', 'th']);
const SKIPPED = new Set(['head', 'iframe', 'noscript', 'object', 'script', 'style', 'template', 'title']);

// Gaps between two pieces of text, narrowest first.
const Gap = { None: 0, Space: 1, Line: 2, Paragraph: 3 } as const;
type Gap = (typeof Gap)[keyof typeof Gap];

/** Collects text pieces, writing the widest gap asked for between two of them. */
class TextBuilder {
  private out = '';
  private gap: Gap = Gap.None;
  private spaceText = ' ';

  ask(gap: Gap, spaceText = ' '): void {
    if (gap > this.gap) {
      this.gap = gap;
      this.spaceText = spaceText;
    }
  }

  /** Inline text, its white space already collapsed. */
  inline(text: string): void {
    if (text.startsWith(' ')) this.ask(Gap.Space);
    const core = text.trim();
    if (core !== '') this.write(core);
    if (text.endsWith(' ')) this.ask(Gap.Space);
  }

  /** Preformatted text, written as it is. */
  raw(text: string): void {
    if (text !== '') this.write(text);
  }

  private write(text: string): void {
    if (this.out !== '') {
      if (this.gap === Gap.Paragraph) this.out += '\n\n';
      else if (this.gap === Gap.Line) this.out += '\n';
      else if (this.gap === Gap.Space) this.out += this.spaceText;
    }
    this.out += text;
    this.gap = Gap.None;
    this.spaceText = ' ';
  }

  result(): string {
    return tidyLines(this.out);
  }
}

/** No white space at line ends, at most one blank line in a row, nothing around the whole. */
function tidyLines(text: string): string {
  return text
    .split('\n')
    .map((line) => line.trimEnd())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function isHidden(element: Element): boolean {
  if (element.hasAttribute('hidden')) return true;
  const style = (element as Partial<HTMLElement>).style;
  return style?.display === 'none' || style?.visibility === 'hidden';
}

function walk(node: Node, into: TextBuilder, preformatted: boolean): void {
  if (node.nodeType === Node.TEXT_NODE) {
    const text = node.nodeValue ?? '';
    if (preformatted) into.raw(text.replace(/\r\n?/g, '\n'));
    else into.inline(text.replace(/\s+/g, ' '));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_NODE) return;
  if (node.nodeType === Node.DOCUMENT_NODE) {
    node.childNodes.forEach((child) => walk(child, into, preformatted));
    return;
  }
  const element = node as Element;
  const name = element.localName;
  if (SKIPPED.has(name) || isHidden(element)) return;

  const gap = PARAGRAPH.has(name) ? Gap.Paragraph : LINE.has(name) ? Gap.Line : Gap.None;
  into.ask(gap);
  if (CELL.has(name) && element.previousElementSibling !== null) into.ask(Gap.Space, ' | ');
  if (name === 'li') into.inline('- ');
  const pre = preformatted || name === 'pre' || name === 'textarea';
  element.childNodes.forEach((child) => walk(child, into, pre));
  into.ask(gap);
}

/** The text of a node's content, laid out as described at the top of this file. */
export function readableText(root: Node): string {
  const builder = new TextBuilder();
  walk(root, builder, false);
  return builder.result();
}

/**
 * The same tidying for text that already is plain (Markdown): runs of blanks inside a
 * line become one, a line's indentation stays (it carries meaning there), and blank
 * lines shrink to one.
 */
export function collapseWhiteSpace(text: string): string {
  return tidyLines(
    text
      .replace(/\r\n?/g, '\n')
      .split('\n')
      .map((line) => {
        const indent = /^[ \t]*/.exec(line)?.[0] ?? '';
        const rest = line.slice(indent.length).replace(/[^\S\n]+/g, ' ').trimEnd();
        return rest === '' ? '' : indent + rest;
      })
      .join('\n'),
  );
}
