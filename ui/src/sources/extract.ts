// Readable text of an HTML page: the main article by Readability, else the whole body's
// text, both laid out as plain paragraphs with formulas kept as text.

import { Readability } from '@mozilla/readability';
import { formulasAsText } from './formulas';
import { readableText } from './plainText';

export const NO_READABLE_TEXT = 'No readable text found on the page.';

function parse(html: string): Document {
  const document = new DOMParser().parseFromString(html, 'text/html');
  formulasAsText(document);
  return document;
}

function article(html: string): string | null {
  try {
    // Readability rewrites the document it reads, so it gets its own parse.
    const parsed = new Readability<Node>(parse(html), { serializer: (node) => node }).parse();
    const text = parsed?.content ? readableText(parsed.content) : '';
    if (text === '') return null;
    const title = (parsed?.title ?? '').replace(/\s+/g, ' ').trim();
    return title === '' ? text : `${title}\n\n${text}`;
  } catch {
    return null;
  }
}

/** The page's readable text; fails with "No readable text found on the page." when there is none. */
export function extractPageText(html: string): string {
  const found = article(html);
  if (found !== null) return found;
  const body = parse(html).body;
  const text = body ? readableText(body) : html.replace(/\s+/g, ' ').trim();
  if (text === '') throw new Error(NO_READABLE_TEXT);
  return text;
}
