// @vitest-environment node
// The service backend's quota refusal (429 with an error of type "quota_exceeded") against
// every other 429, for the three requests that can go through the backend, from the wire to
// the error line: the real controller, Anthropic SDK, transcription client and link reader
// against local fakes. Node's own fetch, FormData and File; the page's `window` is the global.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
});

import type { ServiceAccess } from '../../account/access';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { SUPADATA_LIMIT } from '../../sources/transcript';
import { errorBody, FakeAnthropic } from '../../../test/fakes/anthropic';
import { startBackendTranscribeFake } from '../../../test/fakes/backendTranscribe';
import { startBackendTranscriptFake, type BackendTranscriptFake } from '../../../test/fakes/backendTranscript';
import { startGroqFake, type UploadFake } from '../../../test/fakes/groq';
import { installHostHttp } from '../../../test/fakes/hostHttp';
import { startSupadataFake, type SupadataFake } from '../../../test/fakes/supadata';
import { wavFixture } from '../../../test/fakes/wav';
import { createSessionController, type SessionController } from './controller';

const TOKEN = 'sess-quota-token';
const KEYS = { anthropicApiKey: 'sk-ant-own', groqApiKey: 'gsk-own', supadataApiKey: 'sd-own' };
const IMAGE = '/9j/CAPTURE';
const VIDEO = 'https://www.youtube.com/watch?v=quota';
const WAV = wavFixture([0, 1200, -1200, 0], 16_000);
const SENTENCE = "You've reached today's limit for answers. It resets at 00:00 UTC.";

// The reset hours away, as the backend says it: a client that waited for it would not finish.
const RESET_FAR = { 'retry-after': '36000' };
// Short enough for the SDKs' one retry of an ordinary 429.
const RETRY_SOON = { 'retry-after-ms': '5' };

let bridge: FakeBridge;
let anthropic: FakeAnthropic;
let groq: UploadFake;
let transcribeBackend: UploadFake;
let supadata: SupadataFake;
let transcriptBackend: BackendTranscriptFake;

beforeEach(async () => {
  [anthropic, groq, transcribeBackend, supadata, transcriptBackend] = await Promise.all([
    new FakeAnthropic().start(),
    startGroqFake(KEYS.groqApiKey),
    startBackendTranscribeFake(TOKEN),
    startSupadataFake(KEYS.supadataApiKey),
    startBackendTranscriptFake(TOKEN),
  ]);
  bridge = installFakeBridge();
  installHostHttp(bridge);
  bridge.handle('start_audio_capture', () => null);
  bridge.handle('stop_audio_capture', () => WAV.toString('base64'));
  bridge.handle('set_secret', () => null);
});

afterEach(async () => {
  bridge.uninstall();
  delete window.__TOLVA_CONFIG__;
  await Promise.all([anthropic, groq, transcribeBackend, supadata, transcriptBackend].map((f) => f.close()));
});

type Mode = 'backend' | 'byok';
type Kind = 'answer' | 'voice' | 'video';

/** Signed in either way; in "byok" the user's own keys are set too, and win. */
async function account(mode: Mode): Promise<void> {
  const secrets: Record<string, string> = {
    ...(mode === 'byok' ? KEYS : {}),
    tolvaSession: JSON.stringify({ token: TOKEN, email: 'a@b.c' }),
  };
  bridge.handle('get_secret', ({ name }) => secrets[name] ?? null);
  await Promise.all([loadApiKeys(), loadSession()]);
}

function make(aiAccess: ServiceAccess): SessionController {
  return createSessionController({
    shell: { refresh: () => undefined, markCopied: () => undefined },
    access: () => aiAccess,
    anthropicBaseUrl: () => anthropic.baseUrl,
    settings: () => ({ hotkey: 'Ctrl+Shift+B', defaultModel: 'claude-sonnet-4-6', language: 'English', autoDetectContent: false }),
    save: async () => undefined,
    title: async () => null,
  });
}

const idle = (c: SessionController) => vi.waitFor(() => expect(c.getState().busy).toBe(false));

interface Refusal {
  body: unknown;
  headers: Record<string, string>;
  /** How many times the service answers so. */
  times: number;
}

/** Makes the request of one kind with the service scripted to refuse; what the user reads and how many went out. */
async function refused(kind: Kind, mode: Mode, refusal: Refusal): Promise<{ shown: string | null; sent: number }> {
  await account(mode);
  const { body, headers, times } = refusal;
  const json = { status: 429, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) };
  switch (kind) {
    case 'answer': {
      for (let i = 0; i < times; i++) anthropic.enqueue({ kind: 'json', status: 429, body, headers });
      const c = make(
        mode === 'backend' ? { mode, authToken: TOKEN, baseURL: anthropic.baseUrl } : { mode, apiKey: KEYS.anthropicApiKey },
      );
      c.startNewCapture(IMAGE);
      c.pickAction('V');
      await idle(c);
      return { shown: c.getState().error, sent: anthropic.requests.length };
    }
    case 'voice': {
      window.__TOLVA_CONFIG__ = { groqBaseUrl: groq.baseUrl, backendBaseUrl: transcribeBackend.baseUrl };
      const fake = mode === 'backend' ? transcribeBackend : groq;
      for (let i = 0; i < times; i++) fake.enqueue({ status: 429, body, headers });
      const c = make({ mode: 'byok', apiKey: KEYS.anthropicApiKey });
      c.startNewCapture(IMAGE);
      await c.toggleMicrophone();
      await c.toggleMicrophone();
      return { shown: c.getState().error, sent: fake.requests.length };
    }
    case 'video': {
      window.__TOLVA_CONFIG__ = { supadataBaseUrl: supadata.baseUrl, backendBaseUrl: transcriptBackend.baseUrl };
      const fake = mode === 'backend' ? transcriptBackend : supadata;
      fake.videos.set(VIDEO, json);
      // A link without a capture: its failure is the turn's error line.
      const c = make({ mode: 'byok', apiKey: KEYS.anthropicApiKey });
      c.setLinkText(VIDEO);
      c.pickAction('V');
      await idle(c);
      expect(anthropic.requests).toHaveLength(0);
      return { shown: c.getState().error, sent: fake.requests.length };
    }
  }
}

const quota = (headers: Record<string, string>, times = 1): Refusal => ({
  body: errorBody('quota_exceeded', SENTENCE),
  headers,
  times,
});
const rateLimit = (times: number): Refusal => ({ body: errorBody('rate_limit_error', 'Slow down.'), headers: RETRY_SOON, times });

describe('a 429 from the service', () => {
  it.each([
    // The backend's quota refusal: its sentence, at once, with no retry.
    { kind: 'answer', mode: 'backend', refusal: quota(RESET_FAR), shown: SENTENCE, sent: 1 },
    { kind: 'voice', mode: 'backend', refusal: quota(RESET_FAR), shown: SENTENCE, sent: 1 },
    { kind: 'video', mode: 'backend', refusal: quota(RESET_FAR), shown: SENTENCE, sent: 1 },
    // Any other 429 from the backend keeps its wording (and the SDK's one retry).
    { kind: 'answer', mode: 'backend', refusal: rateLimit(2), shown: 'Too many requests — wait a moment.', sent: 2 },
    { kind: 'voice', mode: 'backend', refusal: rateLimit(1), shown: "Couldn't transcribe audio (error 429).", sent: 1 },
    { kind: 'video', mode: 'backend', refusal: rateLimit(1), shown: "Couldn't fetch the transcript — try again later.", sent: 1 },
    // The same body from a service reached with the user's own key is that service's rate limit.
    { kind: 'answer', mode: 'byok', refusal: quota(RETRY_SOON, 2), shown: 'Too many requests — wait a moment.', sent: 2 },
    { kind: 'voice', mode: 'byok', refusal: quota(RETRY_SOON, 2), shown: 'Too many requests — wait a moment.', sent: 2 },
    { kind: 'video', mode: 'byok', refusal: quota(RETRY_SOON), shown: SUPADATA_LIMIT, sent: 1 },
  ] satisfies { kind: Kind; mode: Mode; refusal: Refusal; shown: string; sent: number }[])(
    '$kind in $mode mode, $refusal.body.error.type',
    async ({ kind, mode, refusal, shown, sent }) => {
      expect(await refused(kind, mode, refusal)).toEqual({ shown, sent });
      // A refusal is not the end of the session.
      expect(bridge.callsTo('set_secret')).toEqual([]);
    },
  );
});

it('a quota refusal whose request id contains "401" still shows the sentence and keeps the session', async () => {
  const refusal = quota({ ...RESET_FAR, 'request-id': 'req_0401quota' });
  expect(await refused('answer', 'backend', refusal)).toEqual({ shown: SENTENCE, sent: 1 });
  expect(bridge.callsTo('set_secret')).toEqual([]);
});
