// @vitest-environment node
// Node's own fetch, FormData and File, as in a browser: jsdom's File and FormData cannot be
// uploaded by Node's fetch. The page's `window` is the global object, as in the web view.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
});

import { loadApiKeys } from '../account/apiKeys';
import { loadSession } from '../account/session';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { isCancellation } from '../engine/errors';
import { startBackendTranscribeFake } from '../../test/fakes/backendTranscribe';
import { startGroqFake, type UploadFake } from '../../test/fakes/groq';
import { transcribeAudio } from './transcribe';
import { wavFixture } from '../../test/fakes/wav';

const GROQ_KEY = 'gsk-test-key';
const TOKEN = 'sess-token';

// A real 16-bit mono WAV header with samples whose bytes are not valid UTF-8, so any
// text round trip of the upload would show.
const WAV = wavFixture([0, 32767, -32768, -1, 0x1234, -0x0f0f], 44_100);
const WAV_TEXT = WAV.toString('base64');

let bridge: FakeBridge;
let groq: UploadFake;
let backend: UploadFake;

beforeEach(async () => {
  [groq, backend] = await Promise.all([startGroqFake(GROQ_KEY), startBackendTranscribeFake(TOKEN)]);
  window.__TOLVA_CONFIG__ = { groqBaseUrl: groq.baseUrl, backendBaseUrl: backend.baseUrl };
  bridge = installFakeBridge();
});

afterEach(async () => {
  bridge.uninstall();
  delete window.__TOLVA_CONFIG__;
  await Promise.all([groq.close(), backend.close()]);
});

/** Loads the credential state the access rule reads: a Groq key and/or a session. */
async function credentials(groqKey: string | null, signedIn: boolean): Promise<void> {
  bridge.handle('get_secret', ({ name }) => {
    if (name === 'groqApiKey') return groqKey;
    if (name === 'tolvaSession' && signedIn) return JSON.stringify({ token: TOKEN, email: 'a@b.c' });
    return null;
  });
  await Promise.all([loadApiKeys(), loadSession()]);
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error('expected the transcription to fail');
}

const MODES = [
  {
    mode: 'byok (a set key wins over the session)',
    groqKey: `  ${GROQ_KEY} `,
    signedIn: true,
    used: () => groq,
    unused: () => backend,
    path: '/openai/v1/audio/transcriptions',
    authorization: `Bearer ${GROQ_KEY}`,
    accept: 'application/json',
  },
  {
    mode: 'backend',
    groqKey: '   ',
    signedIn: true,
    used: () => backend,
    unused: () => groq,
    path: '/v1/transcribe',
    authorization: `Bearer ${TOKEN}`,
    accept: undefined,
  },
];

describe('transcribeAudio on the wire', () => {
  it.each(MODES)('$mode: posts the WAV and the model as two parts', async (m) => {
    await credentials(m.groqKey, m.signedIn);
    m.used().enqueue({ status: 200, body: { text: ' hello there' } });

    await expect(transcribeAudio(WAV_TEXT)).resolves.toBe(' hello there');

    expect(m.unused().requests).toHaveLength(0);
    expect(m.used().requests).toHaveLength(1);
    const req = m.used().requests[0]!;
    expect(req.problem).toBeUndefined();
    expect(req.method).toBe('POST');
    expect(req.path).toBe(m.path);
    expect(req.headers.authorization).toBe(m.authorization);
    if (m.accept) expect(req.headers.accept).toBe(m.accept);
    expect(req.parts.map((p) => p.name)).toEqual(['file', 'model']);
    expect(req.parts[0]!.body.equals(WAV)).toBe(true);
  });

  it.each(MODES)('$mode: an answer without text is the empty text', async (m) => {
    await credentials(m.groqKey, m.signedIn);
    m.used().enqueue({ status: 200, body: { x_groq: { id: 'r1' } } });
    await expect(transcribeAudio(WAV_TEXT)).resolves.toBe('');
  });

  it('with neither key nor session fails with the message and sends nothing', async () => {
    await credentials(null, false);
    const error = await failure(transcribeAudio(WAV_TEXT));
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('Sign in or add your own Groq key in Settings.');
    expect(groq.requests).toHaveLength(0);
    expect(backend.requests).toHaveLength(0);
  });
});

describe('failures by mode', () => {
  const fast = { 'retry-after-ms': '5' };

  it.each([
    { name: '503 then success is retried once', replies: [503, 200], requests: 2, text: 'ok' },
    { name: 'two 503s fail after one retry', replies: [503, 503], requests: 2, status: 503 },
    { name: '429 is retried', replies: [429, 200], requests: 2, text: 'ok' },
    { name: '400 is not retried', replies: [400, 200], requests: 1, status: 400 },
    { name: 'x-should-retry "false" overrides 503', replies: [503, 200], veto: true, requests: 1, status: 503 },
  ])('byok: $name', async ({ replies, requests, text, status, veto }) => {
    await credentials(GROQ_KEY, false);
    groq.enqueue(
      ...replies.map((code) =>
        code === 200
          ? { status: 200, body: { text: 'ok' } }
          : {
              status: code,
              body: { error: { message: `fake says ${code}` } },
              headers: veto ? { ...fast, 'x-should-retry': 'false' } : fast,
            },
      ),
    );
    const outcome = transcribeAudio(WAV_TEXT);
    if (text !== undefined) {
      await expect(outcome).resolves.toBe(text);
    } else {
      const error = (await failure(outcome)) as { status?: number; message: string };
      expect(error.status).toBe(status);
      expect(error.message).toContain(`fake says ${status}`);
      expect(isCancellation(error)).toBe(false);
    }
    expect(groq.requests).toHaveLength(requests);
    expect(groq.requests.every((r) => r.problem === undefined)).toBe(true);
  });

  it.each([
    { status: 503, message: "Couldn't transcribe audio (error 503)." },
    { status: 500, message: "Couldn't transcribe audio (error 500)." },
    { status: 404, message: "Couldn't transcribe audio (error 404)." },
    { status: 401, message: 'Session expired. Sign in again.' },
  ])('backend: status $status fails with "$message" and no retry', async ({ status, message }) => {
    await credentials(null, true);
    backend.enqueue({ status, body: { error: 'nope' } }, { status: 200, body: { text: 'late' } });
    const error = await failure(transcribeAudio(WAV_TEXT));
    expect((error as Error).message).toBe(message);
    expect(backend.requests).toHaveLength(1);
  });

  it('backend: a token the server refuses gets the expired-session message', async () => {
    await credentials(null, true);
    backend.enqueue({ status: 200, body: { text: 'never' } });
    bridge.handle('get_secret', ({ name }) =>
      name === 'tolvaSession' ? JSON.stringify({ token: 'stale', email: 'a@b.c' }) : null,
    );
    await loadSession();
    const error = await failure(transcribeAudio(WAV_TEXT));
    expect((error as Error).message).toBe('Session expired. Sign in again.');
  });
});

describe('time-out and cancel', () => {
  it.each(MODES)('$mode: an unanswered request ends as a silent cancellation', async (m) => {
    await credentials(m.groqKey, m.signedIn);
    m.used().enqueue('hang', { status: 200, body: { text: 'retry must not happen' } });
    const started = performance.now();
    const error = await failure(transcribeAudio(WAV_TEXT, undefined, { timeoutMs: 150 }));
    expect(performance.now() - started).toBeGreaterThanOrEqual(140);
    expect((error as Error).message).toBe('Request was aborted.');
    expect(isCancellation(error)).toBe(true);
    expect(m.used().requests).toHaveLength(1);
  });

  it.each(MODES)('$mode: the cancel signal ends the request with its reason', async (m) => {
    await credentials(m.groqKey, m.signedIn);
    m.used().enqueue('hang');
    const canceller = new AbortController();
    const outcome = failure(transcribeAudio(WAV_TEXT, canceller.signal));
    await expect.poll(() => m.used().requests.length).toBe(1);
    const reason = new Error('Request was aborted.');
    canceller.abort(reason);
    expect(await outcome).toBe(reason);
    expect(isCancellation(reason)).toBe(true);
  });

  it('an already fired cancel signal fails at once without a request', async () => {
    await credentials(GROQ_KEY, true);
    const canceller = new AbortController();
    const reason = new Error('Request was aborted.');
    canceller.abort(reason);
    expect(await failure(transcribeAudio(WAV_TEXT, canceller.signal))).toBe(reason);
    expect(groq.requests).toHaveLength(0);
    expect(backend.requests).toHaveLength(0);
  });

  it('a cancel after the answer changes nothing', async () => {
    await credentials(null, true);
    backend.enqueue({ status: 200, body: { text: 'done' } });
    const canceller = new AbortController();
    await expect(transcribeAudio(WAV_TEXT, canceller.signal, { timeoutMs: 100 })).resolves.toBe('done');
    // Past both the cancel and the time-out: the finished request stays finished.
    canceller.abort();
    await new Promise((r) => setTimeout(r, 150));
    expect(backend.requests).toHaveLength(1);
  });
});
