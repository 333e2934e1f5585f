// The signed-in user's session: kept as JSON text in the credential store under
// "tolvaSession" and held in memory after loading. Never logged.

import { invoke, type LoginResult } from '../bridge';

export const SESSION_SECRET_NAME = 'tolvaSession';

export interface SessionRecord {
  token: string;
  email: string;
  name?: string;
}

let current: SessionRecord | null = null;

/** A session record from a sign-in reply; a null or missing name is left out. */
export function toSessionRecord(reply: {
  token: string;
  email: string;
  name?: string | null;
}): SessionRecord {
  const record: SessionRecord = { token: reply.token, email: reply.email };
  if (typeof reply.name === 'string') record.name = reply.name;
  return record;
}

/** The stored text as a session, or null unless it is an object with a non-empty string token. */
export function parseSession(text: string | null): SessionRecord | null {
  if (text === null || text.trim() === '') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const fields = parsed as Record<string, unknown>;
  if (typeof fields.token !== 'string' || fields.token === '') return null;
  return toSessionRecord({
    token: fields.token,
    email: typeof fields.email === 'string' ? fields.email : '',
    name: typeof fields.name === 'string' ? fields.name : null,
  });
}

/**
 * Reads the stored session. Anything unusable, or a failed read, leaves no session held;
 * the stored text is not removed (the next sign-in or sign-out overwrites it).
 */
export async function loadSession(): Promise<void> {
  try {
    const text = await invoke('get_secret', { name: SESSION_SECRET_NAME });
    current = parseSession(typeof text === 'string' ? text : null);
  } catch (e) {
    current = null;
    console.error('[Tolva] loadSession failed:', e);
  }
}

export function getSession(): SessionRecord | null {
  return current ? { ...current } : null;
}

/** A session is held and its token is not blank. */
export function isSignedIn(): boolean {
  return current !== null && current.token.trim() !== '';
}

/** Stores the record and holds it once the host confirms; a failure leaves memory as it was. */
export async function saveSession(record: SessionRecord): Promise<void> {
  const held = toSessionRecord(record);
  // Member order token, email, name; an absent name is left out.
  await invoke('set_secret', { name: SESSION_SECRET_NAME, value: JSON.stringify(held) });
  current = held;
}

/** The session from a browser sign-in result. */
export function saveLoginResult(result: LoginResult): Promise<void> {
  return saveSession(toSessionRecord(result));
}

/** Deletes the stored session (an empty value deletes it); holds none once the host confirms. */
export async function clearSession(): Promise<void> {
  await invoke('set_secret', { name: SESSION_SECRET_NAME, value: '' });
  current = null;
}
