// How a failure reads to the user, and how the session controller classifies it.
//
// Failures of the AI and transcription services come in the services' own words (an HTTP
// status and an error body) and are translated. Everything else (the host's commands, the
// link reader, our own checks) already fails with a finished sentence, shown as it is.

// Only the SDK's error classes: the client itself is loaded when the first request is made.
import { APIConnectionError, APIError, APIUserAbortError } from '@anthropic-ai/sdk/core/error';

export const NO_AI_ACCESS_MESSAGE = 'Sign in or add your own Anthropic key in Settings.';
export const NO_CONNECTION_MESSAGE = 'No connection, or the service is unavailable.';
export const STREAM_STALLED_MESSAGE = 'The answer stopped arriving — try again.';
export const DAMAGED_ANSWER_MESSAGE = 'The answer arrived damaged — try again.';

/** Where a failed request went: only a request to the service backend can end the session. */
export interface FailureOrigin {
  viaBackend: boolean;
}

/**
 * A service backend's refusal for a used-up allowance: status 429 with a body in Anthropic's
 * error form whose type is this. Its message is a finished sentence meant for the user.
 */
export const QUOTA_EXCEEDED_TYPE = 'quota_exceeded';

/** The backend's own sentence when a reply is its quota refusal, else null. */
export function quotaRefusalMessage(status: number | undefined, body: unknown): string | null {
  if (status !== 429 || typeof body !== 'object' || body === null) return null;
  const error = (body as { error?: unknown }).error;
  if (typeof error !== 'object' || error === null) return null;
  const { type, message } = error as { type?: unknown; message?: unknown };
  return type === QUOTA_EXCEEDED_TYPE && typeof message === 'string' && message.trim() !== '' ? message : null;
}

/** The backend's sentence when an AI request's failure is its quota refusal, else null. */
export function aiQuotaRefusal(failure: unknown): string | null {
  return failure instanceof APIError ? quotaRefusalMessage(failure.status, failure.error) : null;
}

/** The reply body of a failed request as JSON, or null when it is not JSON. */
export function parseJsonBody(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** The services whose own keys a failure can be about. */
export type KeyedService = 'Anthropic' | 'Groq';

/**
 * A request that got no answer from the service: the connection failed, dropped part-way
 * or timed out. Thrown where a raw transport error would otherwise be indistinguishable
 * from a fault of our own code.
 */
export class TransportFailure extends Error {
  constructor(options?: { cause?: unknown }) {
    super('Connection error.', options);
    this.name = 'TransportFailure';
  }
}

/** An answer's event stream that went silent (not even a ping) for longer than its limit. */
export class StreamStalled extends Error {
  constructor() {
    super(STREAM_STALLED_MESSAGE);
    this.name = 'StreamStalled';
  }
}

/** An answer's event stream that carried an event we could not read. */
export class DamagedAnswer extends Error {
  constructor(options?: { cause?: unknown }) {
    super(DAMAGED_ANSWER_MESSAGE, options);
    this.name = 'DamagedAnswer';
  }
}

/** Whether `failure`, or a cause it wraps, is of `kind` (the SDK wraps a failure of the body). */
function foundInCauses(failure: unknown, kind: (at: Error) => boolean): boolean {
  for (let at: unknown = failure, depth = 0; at instanceof Error && depth < 4; at = at.cause, depth++) {
    if (kind(at)) return true;
  }
  return false;
}

export function isStreamStalled(failure: unknown): boolean {
  return foundInCauses(failure, (at) => at instanceof StreamStalled);
}

/**
 * A failure of an answer's stream because an event was not JSON: the SDK hands on the
 * parser's SyntaxError wrapped in its own error. A service's error reply is never one.
 */
export function asDamagedAnswer(failure: unknown): unknown {
  if (failure instanceof APIError || failure instanceof DamagedAnswer) return failure;
  return foundInCauses(failure, (at) => at instanceof SyntaxError) ? new DamagedAnswer({ cause: failure }) : failure;
}

/** A service's own answer to a failed request, for services other than Anthropic's SDK. */
export class ServiceFailure extends Error {
  readonly service: KeyedService;
  readonly status: number | undefined;

  constructor(service: KeyedService, message: string, status: number | undefined) {
    super(message);
    this.name = 'ServiceFailure';
    this.service = service;
    this.status = status;
  }
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return '';
}

function statusOf(failure: unknown): number | undefined {
  if (failure instanceof ServiceFailure) return failure.status;
  return failure instanceof APIError && typeof failure.status === 'number' ? failure.status : undefined;
}

/** Recognised by kind only: a message that happens to say "timeout" is not one. */
export function isTransportFailure(failure: unknown): boolean {
  // APIConnectionError also covers the SDK's time-out.
  if (failure instanceof APIConnectionError && !(failure instanceof APIUserAbortError)) return true;
  // The SDK's message stream hands a failure of the body on wrapped, as the wrapper's cause.
  return foundInCauses(failure, (at) => at instanceof TransportFailure);
}

/** The service that answered a failure, when it is one whose wording we translate. */
function serviceOf(failure: unknown): KeyedService | null {
  if (failure instanceof ServiceFailure) return failure.service;
  if (failure instanceof APIError && !(failure instanceof APIUserAbortError)) return 'Anthropic';
  return null;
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

/** A service's answer in words the user can act on, or null to show its own message. */
function describeServiceFailure(service: KeyedService, status: number | undefined, lower: string): string | null {
  if (
    status === 401 ||
    lower.includes('401') ||
    lower.includes('invalid x-api-key') ||
    lower.includes('authentication')
  ) {
    return `Invalid ${service} API key — check Settings.`;
  }
  if (status === 429 || lower.includes('429') || lower.includes('rate limit')) {
    return 'Too many requests — wait a moment.';
  }
  if (['network', 'fetch', 'connection', 'econnrefused', 'timeout'].some((w) => lower.includes(w))) {
    return NO_CONNECTION_MESSAGE;
  }
  return null;
}

/**
 * With the origin of an AI request that went to the service backend, the backend's quota
 * refusal reads in its own words; from Anthropic itself a 429 is always a rate limit.
 */
export function describeError(failure: unknown, origin?: FailureOrigin): string {
  if (isCancellation(failure)) return 'Request cancelled.';
  if (isStreamStalled(failure)) return STREAM_STALLED_MESSAGE;
  if (failure instanceof DamagedAnswer) return DAMAGED_ANSWER_MESSAGE;
  if (isTransportFailure(failure)) return NO_CONNECTION_MESSAGE;
  const refusal = origin?.viaBackend === true ? aiQuotaRefusal(failure) : null;
  if (refusal !== null) return refusal;
  const message = messageOf(failure);
  const service = serviceOf(failure);
  if (service !== null) {
    const described = describeServiceFailure(service, statusOf(failure), message.toLowerCase());
    if (described !== null) return described;
  }
  return message.trim() === '' ? 'Unknown error.' : message;
}
