// The link reader: a web address to plain text for the model — a YouTube transcript, or a
// page's readable text. Keeps no state; callers cut the text to their own length.

import { REQUEST_TIMEOUT_MS, throwIfCancelled } from './bounds';
import { readArticle } from './article';
import { readTranscript } from './transcript';
import { isYouTubeAddress } from './youtube';

export interface ReadLinkOptions {
  /** Stops the read; it then fails with an Error named "AbortError" ("Request cancelled"). */
  signal?: AbortSignal;
  /** Bound of each outside request, in milliseconds (default 30 s); expiry counts as unreachable. */
  timeoutMs?: number;
  /**
   * The address did not come from the user (the model asked for it): the page may only be
   * loaded from the public internet, never from this computer or its local network.
   */
  publicOnly?: boolean;
}

/**
 * The whole text behind `address`, used exactly as given. Fails with an Error whose
 * message is the text to show (or hand to the model).
 */
export async function readLink(address: string, options: ReadLinkOptions = {}): Promise<string> {
  const bounds = { signal: options.signal, timeoutMs: options.timeoutMs ?? REQUEST_TIMEOUT_MS };
  throwIfCancelled(bounds);
  const text = isYouTubeAddress(address)
    ? await readTranscript(address, bounds)
    : await readArticle(address, bounds, options.publicOnly ?? false);
  throwIfCancelled(bounds);
  return text;
}
