// Article text: Jina Reader's Markdown first, then the page itself. Both go through the
// host, which admits HTTPS only and is not bound by the page's connect-src.

import { config, httpFetch } from '../bridge';
import { attempt, type ReadBounds } from './bounds';
import { extractPageText } from './extract';
import { collapseWhiteSpace } from './plainText';

export const JINA_LIMIT = 'Reading articles too often (Jina Reader limit) — wait a minute.';
export const PAGE_UNREACHABLE = "Couldn't load the page — check the link and your connection.";

async function loadPage(address: string, bounds: ReadBounds): Promise<string> {
  const sent = await attempt(bounds, (signal) =>
    httpFetch(
      { method: 'GET', url: address, headers: [['Accept-Language', 'ru,en;q=0.8']], body: null },
      signal,
    ),
  );
  if (!sent.ok) throw new Error(PAGE_UNREACHABLE);
  // The status is not checked: an error page's text is still the page's text.
  return extractPageText(sent.value.body);
}

export async function readArticle(address: string, bounds: ReadBounds): Promise<string> {
  // The address is appended as given: Jina Reader takes it unencoded.
  const url = `${config().jinaBaseUrl}/${address}`;
  const sent = await attempt(bounds, (signal) =>
    httpFetch({ method: 'GET', url, headers: [['X-Return-Format', 'markdown']], body: null }, signal),
  );
  if (sent.ok) {
    const { status, body } = sent.value;
    const text = collapseWhiteSpace(body);
    if (status >= 200 && status <= 299 && text !== '') return text;
    if (status === 429) throw new Error(JINA_LIMIT);
  }
  return loadPage(address, bounds);
}
