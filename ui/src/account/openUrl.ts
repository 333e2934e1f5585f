// Opening an address in the user's default browser, through the host.

import { openUrl as openInHost } from '../bridge';

/** Fails with the host's text (for example for a scheme other than http, https, mailto). */
export async function openUrl(url: string): Promise<void> {
  await openInHost(url);
}
