// How a failed AI request reads to the user, and how the session controller classifies it.

import { APIConnectionError, APIError, APIUserAbortError } from '@anthropic-ai/sdk';

export const NO_AI_ACCESS_MESSAGE = 'Sign in or add your own Anthropic key in Settings.';

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return '';
}

function statusOf(failure: unknown): number | undefined {
  return failure instanceof APIError && typeof failure.status === 'number'
    ? failure.status
    : undefined;
}

function isTransportFailure(failure: unknown): boolean {
  // APIConnectionError also covers the time-out; a bare TypeError is the web view's fetch failing.
  return (
    (failure instanceof APIConnectionError && !(failure instanceof APIUserAbortError)) ||
    failure instanceof TypeError
  );
}

export function isCancellation(failure: unknown): boolean {
  if (failure instanceof APIUserAbortError) return true;
  // Aborts from a cancel signal, including the link reader's own ("Request cancelled").
  if ((failure instanceof DOMException || failure instanceof Error) && failure.name === 'AbortError') return true;
  const message = messageOf(failure);
  if (message === 'AbortError') return true;
  return /^request was aborted\.?$/i.test(message.trim());
}

export function isSessionExpired(failure: unknown): boolean {
  const message = messageOf(failure).toLowerCase();
  return (
    message.includes('session expired') ||
    statusOf(failure) === 401 ||
    message.includes('401') ||
    message.includes('authentication')
  );
}

export function describeError(failure: unknown): string {
  if (isCancellation(failure)) return 'Request cancelled.';
  const status = statusOf(failure);
  const message = messageOf(failure);
  const lower = message.toLowerCase();
  if (
    status === 401 ||
    lower.includes('401') ||
    lower.includes('invalid x-api-key') ||
    lower.includes('authentication')
  ) {
    return 'Invalid Anthropic API key — check Settings.';
  }
  if (status === 429 || lower.includes('429') || lower.includes('rate limit')) {
    return 'Too many requests — wait a moment.';
  }
  if (
    isTransportFailure(failure) ||
    ['network', 'fetch', 'connection', 'econnrefused', 'timeout'].some((w) => lower.includes(w))
  ) {
    return 'No connection, or the service is unavailable.';
  }
  return message.trim() === '' ? 'Unknown error.' : message;
}
