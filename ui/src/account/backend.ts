// Where the service backend lives: the host passes the effective base URL to the page.

import { config } from '../bridge';

/** Base URL without a trailing "/"; every backend path is appended to it. */
export function backendBaseUrl(): string {
  return config().backendBaseUrl;
}

/**
 * Whether the base names a real service. A build with none set points at a host under
 * the reserved top-level domain "invalid", which never resolves; any other base, from
 * the build setting, the saved account server or TOLVA_BACKEND_BASE_URL, counts as set up.
 */
export function isBackendSetUp(base: string = backendBaseUrl()): boolean {
  let host: string;
  try {
    host = new URL(base).hostname;
  } catch {
    // Not a URL with a host (an empty base in a bare page): nothing says it is the
    // "none set" default, so requests go ahead and fail as they would.
    return true;
  }
  const labels = host.toLowerCase().replace(/\.$/, '').split('.');
  return labels[labels.length - 1] !== 'invalid';
}
