// Article text: Jina Reader's Markdown first, then the page itself. Both go through the
// host, which admits HTTPS only and is not bound by the page's connect-src.

import { config, httpFetch, LOCAL_ADDRESS_REFUSED } from '../bridge';
import { attempt, type ReadBounds } from './bounds';
import { collapseWhiteSpace } from './plainText';

export const JINA_LIMIT = 'Reading articles too often (Jina Reader limit) — wait a minute.';
export const PAGE_UNREACHABLE = "Couldn't load the page — check the link and your connection.";

async function loadPage(address: string, bounds: ReadBounds, publicOnly: boolean): Promise<string> {
  const sent = await attempt(bounds, (signal) =>
    httpFetch(
      { method: 'GET', url: address, headers: [['Accept-Language', 'ru,en;q=0.8']], body: null, publicOnly },
      signal,
    ),
  );
  if (!sent.ok) {
    // The host's refusal says why better than "check your connection" would.
    throw new Error(sent.failure === LOCAL_ADDRESS_REFUSED ? LOCAL_ADDRESS_REFUSED : PAGE_UNREACHABLE);
  }
  // The status is not checked: an error page's text is still the page's text. The
  // article reader is a chunk of its own, loaded the first time a page is read.
  const { extractPageText } = await import('./extract');
  return extractPageText(sent.value.body);
}

/**
 * `publicOnly`: the page itself may only be loaded from the public internet. Jina Reader
 * is a configured service and is asked in any case; it reads the page from its own side.
 */
export async function readArticle(address: string, bounds: ReadBounds, publicOnly: boolean): Promise<string> {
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
  return loadPage(address, bounds, publicOnly);
}
