// Where the service backend lives: the host passes the effective base URL to the page.

import { config } from '../bridge';

/** Base URL without a trailing "/"; every backend path is appended to it. */
export function backendBaseUrl(): string {
  return config().backendBaseUrl;
}
