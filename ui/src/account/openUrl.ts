// Opening an address in the user's default browser, through the host.

import { openUrl as openInHost } from '../bridge';

/** The addresses the host's opener takes: http, https and mailto (any case). */
export function canOpenUrl(url: string): boolean {
  return /^(?:https?:\/\/|mailto:)/i.test(url);
}

/** Fails with the host's text (for example for a scheme other than http, https, mailto). */
export async function openUrl(url: string): Promise<void> {
  await openInHost(url);
}
