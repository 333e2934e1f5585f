// Signing in with a code sent by e-mail: two unauthenticated JSON requests to the backend.
// Failures reject with an Error whose message is the text to show (the sign-in screen
// tells these apart from the credential store's bare-text failures).

import { backendBaseUrl } from './backend';
import { toSessionRecord, type SessionRecord } from './session';

export const UNREACHABLE = "Can't reach the server. Check your connection.";
export const SEND_FAILED = "Couldn't send the code. Try again.";
export const VERIFY_FAILED = "Couldn't verify the code. Try again.";
export const VERIFY_INCOMPLETE = 'The server accepted the code but sent no session. Try again.';

const CODE_MESSAGES: Readonly<Record<string, string>> = {
  bad_code: "That code isn't right — check it and try again.",
  code_expired: 'That code expired. Send a new one.',
  too_many_attempts: 'Too many tries. Send a new code.',
};

/** How long one request may take, reply included, before it counts as unreachable. */
export const REQUEST_TIMEOUT_MS = 30_000;

interface Reply {
  ok: boolean;
  /** The body as a JSON object; null when not read, unreadable, not JSON or not an object. */
  body: Record<string, unknown> | null;
}

/**
 * Posts `payload` and reads the reply (a success's body only when `readSuccessBody`).
 * No connection, or no complete reply within the time-out, fails with UNREACHABLE;
 * the caller's `signal` abandons the request and fails with its reason.
 */
async function postJson(
  path: string,
  payload: Record<string, string>,
  readSuccessBody: boolean,
  signal?: AbortSignal,
): Promise<Reply> {
  const request = new AbortController();
  const timer = setTimeout(() => request.abort(new Error(UNREACHABLE)), REQUEST_TIMEOUT_MS);
  const abandon = (): void => request.abort(signal?.reason);
  if (signal?.aborted) abandon();
  else signal?.addEventListener('abort', abandon);
  try {
    const response = await fetch(backendBaseUrl() + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload),
      signal: request.signal,
    });
    let body: Record<string, unknown> | null = null;
    if (response.ok && !readSuccessBody) {
      // The reply body is not needed; release the connection.
      void response.body?.cancel().catch(() => undefined);
    } else {
      body = await jsonObject(response);
    }
    // A body cut off by the time-out or the caller reads as none; the abort decides.
    request.signal.throwIfAborted();
    return { ok: response.ok, body };
  } catch {
    if (request.signal.aborted) throw request.signal.reason;
    throw new Error(UNREACHABLE);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', abandon);
  }
}

/** The body as a JSON object, or null when it is unreadable, not JSON or not an object. */
async function jsonObject(response: Response): Promise<Record<string, unknown> | null> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
    return parsed as Record<string, unknown>;
  } catch {
    return null;
  }
}

function nonEmptyString(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Asks the backend to e-mail a sign-in code to `email`; `signal` abandons the request. */
export async function startEmailSignIn(email: string, signal?: AbortSignal): Promise<void> {
  const { ok, body } = await postJson('/auth/email/start', { email: email.trim() }, false, signal);
  if (!ok) throw new Error(nonEmptyString(body?.error) ?? SEND_FAILED);
}

/**
 * Exchanges the e-mailed code for a session record (not stored yet: the caller saves it).
 * A success reply without a usable token is refused rather than becoming a session that
 * is not signed in. `signal` abandons the request.
 */
export async function verifyEmailCode(
  email: string,
  code: string,
  signal?: AbortSignal,
): Promise<SessionRecord> {
  const address = email.trim();
  const { ok, body } = await postJson('/auth/email/verify', { email: address, code }, true, signal);
  if (!ok) {
    const codeText = typeof body?.code === 'string' ? body.code : '';
    // Known codes win over the backend's own error text.
    const known = Object.hasOwn(CODE_MESSAGES, codeText) ? CODE_MESSAGES[codeText] : undefined;
    throw new Error(known ?? nonEmptyString(body?.error) ?? VERIFY_FAILED);
  }
  const token = body?.token;
  if (typeof token !== 'string' || token.trim() === '') throw new Error(VERIFY_INCOMPLETE);
  return toSessionRecord({
    token,
    email: typeof body?.email === 'string' ? body.email : address,
    name: typeof body?.name === 'string' ? body.name : null,
  });
}
