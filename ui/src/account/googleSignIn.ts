// Google sign-in: the host runs the browser round trip on the loopback listener; a usable
// result is stored as the session.

import { invoke, type LoginResult } from '../bridge';
import { saveLoginResult } from './session';

export const GOOGLE_FAILED = "Couldn't sign in. Please try again.";

function isUsableLogin(result: unknown): result is LoginResult {
  if (typeof result !== 'object' || result === null) return false;
  const { token, email } = result as Record<string, unknown>;
  return typeof token === 'string' && token.trim() !== '' && typeof email === 'string';
}

/**
 * Signs in through the browser and stores the session. Fails with the host's text as it
 * came, or with GOOGLE_FAILED when the result carries no usable token.
 */
export async function signInWithGoogle(): Promise<void> {
  const result: unknown = await invoke('start_google_login');
  if (!isUsableLogin(result)) throw GOOGLE_FAILED;
  await saveLoginResult(result);
}
