// Limits on each outside request of a read: the caller's cancellation and a time-out, so a
// server that never answers cannot hold a conversation turn forever.

import { REQUEST_CANCELLED } from '../bridge';

/** Upper bound of one outside request (connection, reply and body). */
export const REQUEST_TIMEOUT_MS = 30_000;

export interface ReadBounds {
  signal?: AbortSignal;
  timeoutMs: number;
}

export type Attempt<T> = { ok: true; value: T } | { ok: false; failure: unknown };

/** The failure of a read that its caller cancelled: named like a fetch abort. */
export function cancellationError(): Error {
  const error = new Error(REQUEST_CANCELLED);
  error.name = 'AbortError';
  return error;
}

export function throwIfCancelled(bounds: ReadBounds): void {
  if (bounds.signal?.aborted) throw cancellationError();
}

/**
 * Runs one request under the bounds. A failure or a time-out is `{ ok: false }` (the
 * request could not be made) with what it failed with; a cancellation by the caller
 * throws the cancellation error.
 */
export async function attempt<T>(
  bounds: ReadBounds,
  run: (signal: AbortSignal) => Promise<T>,
): Promise<Attempt<T>> {
  throwIfCancelled(bounds);
  const controller = new AbortController();
  const onCancel = (): void => controller.abort();
  bounds.signal?.addEventListener('abort', onCancel, { once: true });
  const timer = setTimeout(() => controller.abort(), bounds.timeoutMs);
  try {
    return { ok: true, value: await run(controller.signal) };
  } catch (failure) {
    throwIfCancelled(bounds);
    return { ok: false, failure };
  } finally {
    clearTimeout(timer);
    bounds.signal?.removeEventListener('abort', onCancel);
  }
}
