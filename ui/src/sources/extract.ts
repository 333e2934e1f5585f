// Readable text of an HTML page: the main article by Readability, else the whole body's
// text with white space collapsed.

import { Readability } from '@mozilla/readability';

export const NO_READABLE_TEXT = 'No readable text found on the page.';

function article(html: string): string | null {
  try {
    // Readability rewrites the document it reads, so it gets its own parse.
    const document = new DOMParser().parseFromString(html, 'text/html');
    const parsed = new Readability(document).parse();
    const text = parsed?.textContent ?? '';
    if (text.trim() === '') return null;
    const title = (parsed?.title ?? '').trim();
    return (title === '' ? text : `${title}\n\n${text}`).trim();
  } catch {
    return null;
  }
}

/** The page's readable text; fails with "No readable text found on the page." when there is none. */
export function extractPageText(html: string): string {
  const found = article(html);
  if (found !== null) return found;
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  const text = (body ? (body.textContent ?? '') : html).replace(/\s+/g, ' ').trim();
  if (text === '') throw new Error(NO_READABLE_TEXT);
  return text;
}
