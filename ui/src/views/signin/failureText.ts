// Which words a failed sign-in shows. The host (and the credential store behind
// `saveSession`) fails with bare text; the backend requests fail with an Error whose
// message is meant for the user.

import { GOOGLE_FAILED } from '../../account/googleSignIn';

export const SEND_FALLBACK = "Couldn't send the code.";
export const VERIFY_FALLBACK = "Couldn't verify the code.";
export const NO_BACKEND = 'No Zenlark account service is set up in this build — use your own key to start.';

function errorMessage(failure: unknown): string | null {
  if (typeof failure !== 'object' || failure === null) return null;
  const message = (failure as { message?: unknown }).message;
  return typeof message === 'string' && message !== '' ? message : null;
}

/** Google sign-in: host text as it came, else the error's message, else the fixed line. */
export function googleFailureText(failure: unknown): string {
  if (typeof failure === 'string' && failure !== '') return failure;
  return errorMessage(failure) ?? GOOGLE_FAILED;
}

/**
 * E-mail steps: only an error's message is shown; bare text (a credential store failure)
 * gets the step's own fallback.
 */
export function emailFailureText(failure: unknown, fallback: string): string {
  return errorMessage(failure) ?? fallback;
}
