import type { Element, ElementContent } from 'hast';

/** The `code` element inside a rendered code block's `pre`, if any. */
export function codeElementOf(pre: Element | undefined): Element | undefined {
  return pre?.children.find(
    (child): child is Element => child.type === 'element' && child.tagName === 'code',
  );
}

/** The language named after the block's opening fence, as the renderer recorded it. */
export function fenceLanguage(code: Element | undefined): string | null {
  const classes = code?.properties.className;
  if (!Array.isArray(classes)) return null;
  for (const name of classes) {
    if (typeof name === 'string' && name.startsWith('language-')) {
      return name.slice('language-'.length) || null;
    }
  }
  return null;
}

function collectText(node: ElementContent, parts: string[]): void {
  if (node.type === 'text') parts.push(node.value);
  else if (node.type === 'element') for (const child of node.children) collectText(child, parts);
}

/**
 * The block's plain text, without the colouring spans. The renderer ends every block
 * with a line break the author did not write; it is not part of what gets copied.
 */
export function codeText(code: Element | undefined): string {
  if (!code) return '';
  const parts: string[] = [];
  for (const child of code.children) collectText(child, parts);
  return parts.join('').replace(/\n$/, '');
}
