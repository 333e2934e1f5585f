// Speech-to-text for a recorded WAV: Groq directly with the user's own key, or the service
// backend with the session. Time-out and the caller's cancel both end the one request the
// same way, as a cancellation, so neither is shown as an error.

// Only the SDK's error classes here: the client is loaded by the first transcription.
import { APIConnectionError, APIError, APIUserAbortError } from 'groq-sdk/core/error';
import { resolveGroqAccess } from '../account/access';
import { config } from '../bridge';
import { parseJsonBody, quotaRefusalMessage, ServiceFailure, TransportFailure } from '../engine/errors';

export const TRANSCRIPTION_MODEL = 'whisper-large-v3-turbo';
export const UPLOAD_FILE_NAME = 'audio.wav';
export const UPLOAD_FILE_TYPE = 'audio/wav';
export const TRANSCRIPTION_TIMEOUT_MS = 30_000;

export const NO_GROQ_ACCESS_MESSAGE = 'Sign in or add your own Groq key in Settings.';
export const SESSION_EXPIRED_MESSAGE = 'Session expired. Sign in again.';
export const ABORTED_MESSAGE = 'Request was aborted.';

export interface TranscribeOptions {
  /** Only tests shorten it. */
  timeoutMs?: number;
}

function abortedError(): Error {
  const error = new Error(ABORTED_MESSAGE);
  error.name = 'AbortError';
  return error;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function textOf(answer: unknown): string {
  if (typeof answer !== 'object' || answer === null) return '';
  const text = (answer as { text?: unknown }).text;
  return typeof text === 'string' ? text : '';
}

async function viaGroq(apiKey: string, file: File, signal: AbortSignal): Promise<string> {
  const { default: Groq } = await import('groq-sdk');
  const client = new Groq({
    apiKey,
    baseURL: config().groqBaseUrl,
    dangerouslyAllowBrowser: true,
    // One retry under the SDK's own rules (statuses, x-should-retry, retry-after).
    maxRetries: 1,
    defaultHeaders: { Accept: 'application/json' },
  });
  try {
    const answer = await client.audio.transcriptions.create(
      { file, model: TRANSCRIPTION_MODEL },
      { signal },
    );
    return textOf(answer);
  } catch (e) {
    throw groqFailure(e);
  }
}

/** Groq's failures as the kinds the error wording knows; its own errors are SDK classes. */
function groqFailure(e: unknown): unknown {
  if (e instanceof APIUserAbortError) return e;
  if (e instanceof APIConnectionError) return new TransportFailure({ cause: e });
  if (e instanceof APIError) return new ServiceFailure('Groq', e.message, e.status);
  return e;
}

async function viaBackend(
  baseURL: string,
  authToken: string,
  file: File,
  signal: AbortSignal,
): Promise<string> {
  const form = new FormData();
  form.append('file', file, UPLOAD_FILE_NAME);
  form.append('model', TRANSCRIPTION_MODEL);
  let response: Response;
  try {
    response = await fetch(`${baseURL}/v1/transcribe`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${authToken}` },
      body: form,
      signal,
    });
  } catch (e) {
    // fetch fails with a bare TypeError when the server cannot be reached.
    if (signal.aborted) throw e;
    throw new TransportFailure({ cause: e });
  }
  if (response.status === 401) throw new Error(SESSION_EXPIRED_MESSAGE);
  if (response.status < 200 || response.status > 299) {
    const refusal = quotaRefusalMessage(response.status, parseJsonBody(await response.text().catch(() => '')));
    throw new Error(refusal ?? `Couldn't transcribe audio (error ${response.status}).`);
  }
  return textOf(await response.json());
}

/** The recognised text of a base64 WAV; fails with a message text, or a cancellation. */
export async function transcribeAudio(
  wav: string,
  cancel?: AbortSignal,
  options: TranscribeOptions = {},
): Promise<string> {
  const access = resolveGroqAccess();
  if (access.mode === 'none') throw new Error(NO_GROQ_ACCESS_MESSAGE);

  const file = new File([decodeBase64(wav)], UPLOAD_FILE_NAME, { type: UPLOAD_FILE_TYPE });

  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(abortedError()),
    options.timeoutMs ?? TRANSCRIPTION_TIMEOUT_MS,
  );
  const onCancel = (): void => controller.abort(cancel?.reason ?? abortedError());
  if (cancel?.aborted) onCancel();
  else cancel?.addEventListener('abort', onCancel, { once: true });

  try {
    if (controller.signal.aborted) throw controller.signal.reason;
    return access.mode === 'byok'
      ? await viaGroq(access.apiKey, file, controller.signal)
      : await viaBackend(access.baseURL, access.authToken, file, controller.signal);
  } catch (e) {
    // The SDK and fetch word an abort their own way; the caller gets the abort's reason.
    if (controller.signal.aborted) throw controller.signal.reason;
    throw e;
  } finally {
    clearTimeout(timer);
    cancel?.removeEventListener('abort', onCancel);
  }
}
