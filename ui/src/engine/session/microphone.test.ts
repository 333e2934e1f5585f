// @vitest-environment node
// The real controller and transcription client against the fake host bridge and local
// Groq and backend fakes. Node's own fetch, FormData and File, as in the web view; the
// page's `window` is the global object.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.hoisted(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
});

import type { ServiceAccess } from '../../account/access';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import type { SettingsRecord } from '../../account/settings';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { transcribeAudio } from '../../voice/transcribe';
import { startBackendTranscribeFake } from '../../../test/fakes/backendTranscribe';
import { startGroqFake, type UploadFake } from '../../../test/fakes/groq';
import { createSessionController, type SessionController, type SessionDeps } from './controller';
import type { SessionState } from './state';
import { wavFixture } from '../../../test/fakes/wav';

const GROQ_KEY = 'gsk-voice-test';
const TOKEN = 'sess-voice-token';
const IMAGE = '/9j/CAPTURE';

// A short 16-bit mono WAV whose sample bytes are not valid UTF-8, so a text round trip
// of the upload would show.
const WAV = wavFixture([0, 32767, -32768, -1, 0x1234], 16_000);

let bridge: FakeBridge;
let groq: UploadFake;
let backend: UploadFake;
let aiAccess: ServiceAccess;
let clearSession: ReturnType<typeof vi.fn<() => Promise<void>>>;
let refresh: ReturnType<typeof vi.fn<() => void>>;
/** Releases the answers that `runTurn` holds. */
let releaseAnswers: (() => void)[];

const SETTINGS: SettingsRecord = {
  hotkey: 'Ctrl+Shift+B',
  defaultModel: 'claude-sonnet-4-6',
  language: 'English',
  autoDetectContent: false,
};

beforeEach(async () => {
  [groq, backend] = await Promise.all([startGroqFake(GROQ_KEY), startBackendTranscribeFake(TOKEN)]);
  window.__TOLVA_CONFIG__ = { groqBaseUrl: groq.baseUrl, backendBaseUrl: backend.baseUrl };
  bridge = installFakeBridge();
  bridge.handle('start_audio_capture', () => null);
  bridge.handle('stop_audio_capture', () => WAV.toString('base64'));
  aiAccess = { mode: 'byok', apiKey: 'sk-ant-test' };
  clearSession = vi.fn<() => Promise<void>>(async () => undefined);
  refresh = vi.fn<() => void>();
  releaseAnswers = [];
  await credentials(GROQ_KEY, false);
});

afterEach(async () => {
  for (const release of releaseAnswers) release();
  bridge.uninstall();
  delete window.__TOLVA_CONFIG__;
  await Promise.all([groq.close(), backend.close()]);
});

/** Loads what the Groq access rule reads: a Groq key and/or a session. */
async function credentials(groqKey: string | null, signedIn: boolean): Promise<void> {
  bridge.handle('get_secret', ({ name }) => {
    if (name === 'groqApiKey') return groqKey;
    if (name === 'tolvaSession' && signedIn) return JSON.stringify({ token: TOKEN, email: 'a@b.c' });
    return null;
  });
  await Promise.all([loadApiKeys(), loadSession()]);
}

function make(overrides: Partial<SessionDeps> = {}): SessionController {
  const c = createSessionController({
    shell: { refresh, markCopied: () => undefined },
    access: () => aiAccess,
    settings: () => SETTINGS,
    save: async () => undefined,
    title: async () => null,
    clearSession,
    // An answer that runs until the test ends.
    runTurn: () =>
      new Promise<string>((resolve) => {
        releaseAnswers.push(() => resolve('done'));
      }),
    ...overrides,
  });
  c.startNewCapture(IMAGE);
  return c;
}

/** The recording, then a second tap: the toggle's promise for the stop. */
async function dictate(c: SessionController): Promise<void> {
  await c.toggleMicrophone();
  expect(c.getState().recording).toBe(true);
  await c.toggleMicrophone();
}

const idleView = (s: SessionState) => ({ busy: s.busy, recording: s.recording, error: s.error });

describe('dictation into the composer', () => {
  it.each([
    { name: 'after typed text, one space between', typed: 'Explain this', heard: 'hello', composer: 'Explain this hello' },
    { name: 'into an empty composer', typed: '', heard: 'hello', composer: 'hello' },
    { name: 'as received, untrimmed', typed: 'Explain this', heard: ' Hello.', composer: 'Explain this  Hello.' },
  ])('$name', async ({ typed, heard, composer }) => {
    const c = make();
    c.setComposerText(typed);
    groq.enqueue({ status: 200, body: { text: heard } });
    const seen: Pick<SessionState, 'busy' | 'recording'>[] = [];
    c.subscribe(() => seen.push({ busy: c.getState().busy, recording: c.getState().recording }));

    await dictate(c);

    expect(c.getState().composerText).toBe(composer);
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: null });
    expect(c.getState().composerFocusRequest).toBe(1);
    // Recording, then busy while the upload runs, then idle.
    const recordingAt = seen.findIndex((s) => s.recording && !s.busy);
    const uploadingAt = seen.findIndex((s) => s.busy && !s.recording);
    expect(recordingAt).toBeGreaterThanOrEqual(0);
    expect(uploadingAt).toBeGreaterThan(recordingAt);
    expect(bridge.callsTo('start_audio_capture')).toHaveLength(1);
    expect(bridge.callsTo('stop_audio_capture')).toHaveLength(1);
    expect(groq.requests).toHaveLength(1);
    expect(groq.requests[0]!.problem).toBeUndefined();
    expect(groq.requests[0]!.headers.authorization).toBe(`Bearer ${GROQ_KEY}`);
    expect(groq.requests[0]!.parts[0]!.body.equals(WAV)).toBe(true);
    // Nothing is sent to the AI on its own.
    expect(c.getState().turns).toEqual([]);
  });

  it('a transcription of spaces only changes nothing', async () => {
    const c = make();
    c.setComposerText('Explain this');
    groq.enqueue({ status: 200, body: { text: '   ' } });
    await dictate(c);
    expect(c.getState().composerText).toBe('Explain this');
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: null });
    expect(c.getState().composerFocusRequest).toBe(0);
    expect(groq.requests).toHaveLength(1);
  });

  it('signed in without a key, the backend transcribes', async () => {
    await credentials('  ', true);
    const c = make();
    backend.enqueue({ status: 200, body: { text: 'from the backend' } });
    await dictate(c);
    expect(c.getState().composerText).toBe('from the backend');
    expect(backend.requests).toHaveLength(1);
    expect(backend.requests[0]!.problem).toBeUndefined();
    expect(groq.requests).toHaveLength(0);
  });
});

describe('failures', () => {
  it('with neither key nor session the stop tap discards the recording and says so', async () => {
    await credentials(null, false);
    const c = make();
    c.setComposerText('Explain this');
    await dictate(c);
    expect(bridge.callsTo('stop_audio_capture')).toHaveLength(1);
    expect(idleView(c.getState())).toEqual({
      busy: false,
      recording: false,
      error: 'Sign in or add your Groq key in Settings.',
    });
    expect(c.getState().composerText).toBe('Explain this');
    expect(groq.requests).toHaveLength(0);
    expect(backend.requests).toHaveLength(0);
  });

  it('a microphone that cannot open shows the host text; the next tap clears it and records', async () => {
    let fail = true;
    bridge.handle('start_audio_capture', () => {
      if (fail) throw 'No default input device';
      return null;
    });
    const c = make();
    await c.toggleMicrophone();
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: 'No default input device' });

    fail = false;
    await c.toggleMicrophone();
    expect(idleView(c.getState())).toEqual({ busy: false, recording: true, error: null });
    expect(bridge.callsTo('start_audio_capture')).toHaveLength(2);
  });

  it('a failed stop shows the host text and leaves the composer alone', async () => {
    bridge.handle('stop_audio_capture', () => {
      throw 'Recording thread panicked';
    });
    const c = make();
    c.setComposerText('Explain this');
    await dictate(c);
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: 'Recording thread panicked' });
    expect(c.getState().composerText).toBe('Explain this');
    expect(groq.requests).toHaveLength(0);

    // The recorder is idle again: the next tap opens the microphone.
    await c.toggleMicrophone();
    expect(c.getState().recording).toBe(true);
  });

  const retryAfter = { 'retry-after-ms': '5' };
  it.each([
    {
      name: 'Groq refusing twice (one retry)',
      groqKey: GROQ_KEY,
      ai: 'byok',
      replies: () => [
        groq.enqueue({ status: 429, body: { error: { message: 'slow down' } }, headers: retryAfter }),
        groq.enqueue({ status: 429, body: { error: { message: 'slow down' } }, headers: retryAfter }),
      ],
      shown: 'Too many requests — wait a moment.',
      requests: () => groq.requests.length,
      sent: 2,
      signedOut: false,
    },
    {
      name: 'the backend failing',
      groqKey: null,
      ai: 'byok',
      replies: () => backend.enqueue({ status: 503, body: {} }),
      shown: "Couldn't transcribe audio (error 503).",
      requests: () => backend.requests.length,
      sent: 1,
      signedOut: false,
    },
    {
      name: 'the backend refusing the session, AI through the backend',
      groqKey: null,
      ai: 'backend',
      replies: () => backend.enqueue({ status: 401, body: {} }),
      shown: 'Session expired — please sign in again.',
      requests: () => backend.requests.length,
      sent: 1,
      signedOut: true,
    },
    {
      // A wrong key of the user's own is about that key: the account working through the backend stays.
      name: 'Groq refusing the own key, AI through the backend',
      groqKey: 'gsk-wrong',
      ai: 'backend',
      replies: () => undefined,
      shown: 'Invalid Groq API key — check Settings.',
      requests: () => groq.requests.length,
      sent: 1,
      signedOut: false,
    },
    {
      name: 'Groq refusing the own key, own Anthropic key',
      groqKey: 'gsk-wrong',
      ai: 'byok',
      replies: () => undefined,
      shown: 'Invalid Groq API key — check Settings.',
      requests: () => groq.requests.length,
      sent: 1,
      signedOut: false,
    },
    {
      name: 'the backend refusing the session, own Anthropic key',
      groqKey: null,
      ai: 'byok',
      replies: () => backend.enqueue({ status: 401, body: {} }),
      shown: 'Session expired. Sign in again.',
      requests: () => backend.requests.length,
      sent: 1,
      signedOut: false,
    },
  ])('$name: "$shown"', async ({ groqKey, ai, replies, shown, requests, sent, signedOut }) => {
    await credentials(groqKey, true);
    if (ai === 'backend') aiAccess = { mode: 'backend', authToken: TOKEN, baseURL: backend.baseUrl };
    replies();
    const c = make();
    c.setComposerText('Explain this');
    await dictate(c);
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: shown });
    expect(c.getState().composerText).toBe('Explain this');
    expect(c.getState().composerFocusRequest).toBe(0);
    expect(requests()).toBe(sent);
    if (signedOut) {
      await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
      expect(clearSession).toHaveBeenCalledTimes(1);
    } else {
      expect(clearSession).not.toHaveBeenCalled();
    }
  });
});

describe('failures worded by their kind', () => {
  it.each([
    { name: 'Groq', groqKey: GROQ_KEY, unreachable: () => ({ groqBaseUrl: 'http://127.0.0.1:9' }) },
    { name: 'the backend', groqKey: null, unreachable: () => ({ groqBaseUrl: groq.baseUrl, backendBaseUrl: 'http://127.0.0.1:9' }) },
  ])('$name out of reach reads as no connection', async ({ groqKey, unreachable }) => {
    await credentials(groqKey, true);
    window.__TOLVA_CONFIG__ = unreachable();
    const c = make();
    await dictate(c);
    expect(idleView(c.getState())).toEqual({
      busy: false,
      recording: false,
      error: 'No connection, or the service is unavailable.',
    });
    expect(clearSession).not.toHaveBeenCalled();
  });

  it('a microphone failure naming a time-out is the host\'s own sentence', async () => {
    bridge.handle('start_audio_capture', () => {
      throw 'Couldn\'t open the microphone: Timeout';
    });
    const c = make();
    await c.toggleMicrophone();
    expect(c.getState().error).toBe("Couldn't open the microphone: Timeout");
  });
});

describe('stopping a transcription', () => {
  it.each([
    { name: 'the Stop control', stop: (c: SessionController) => c.cancelRunning(), timeoutMs: 30_000 },
    { name: 'the time-out', stop: () => undefined, timeoutMs: 500 },
  ])('$name ends it silently with the composer unchanged', async ({ stop, timeoutMs }) => {
    groq.enqueue('hang');
    const c = make({ transcribe: (wav, signal) => transcribeAudio(wav, signal, { timeoutMs }) });
    c.setComposerText('Explain this');
    await c.toggleMicrophone();
    const started = performance.now();
    const stopping = c.toggleMicrophone();
    expect(c.getState().busy).toBe(true);
    await vi.waitFor(() => expect(groq.requests).toHaveLength(1));
    stop(c);
    await stopping;
    if (timeoutMs < 30_000) expect(performance.now() - started).toBeGreaterThanOrEqual(timeoutMs - 10);
    expect(idleView(c.getState())).toEqual({ busy: false, recording: false, error: null });
    expect(c.getState().composerText).toBe('Explain this');
    expect(c.getState().composerFocusRequest).toBe(0);
    // No retry after a cancellation.
    expect(groq.requests).toHaveLength(1);
  });

  it('a new capture drops it, and its late end leaves the new answer running', async () => {
    groq.enqueue('hang');
    const c = make();
    await c.toggleMicrophone();
    const stopping = c.toggleMicrophone();
    await vi.waitFor(() => expect(groq.requests).toHaveLength(1));

    c.startNewCapture('/9j/SECOND');
    c.setComposerText('What is this?');
    c.submitComposer();
    expect(c.getState().busy).toBe(true);
    await stopping;

    expect(c.getState()).toMatchObject({ busy: true, error: null, image: '/9j/SECOND', composerText: '' });
    expect(c.getState().turns[0]).toEqual({ role: 'user', text: 'What is this?' });
  });
});

describe('taps that must not start anything', () => {
  it('two quick taps while the microphone opens start one recording', async () => {
    let open: () => void = () => undefined;
    bridge.handle('start_audio_capture', () => new Promise<null>((resolve) => (open = () => resolve(null))));
    const c = make();
    const first = c.toggleMicrophone();
    await c.toggleMicrophone();
    await vi.waitFor(() => expect(bridge.callsTo('start_audio_capture')).toHaveLength(1));
    expect(c.getState().recording).toBe(false);
    open();
    await first;
    expect(c.getState().recording).toBe(true);
    expect(bridge.callsTo('start_audio_capture')).toHaveLength(1);
  });

  it('a tap while an answer runs and nothing records is ignored', async () => {
    const c = make();
    c.setComposerText('What is this?');
    c.submitComposer();
    expect(c.getState().busy).toBe(true);
    await c.toggleMicrophone();
    expect(bridge.callsTo('start_audio_capture')).toHaveLength(0);
    expect(c.getState()).toMatchObject({ busy: true, recording: false });
  });

  it('a second stop tap while the recording is collected is ignored', async () => {
    groq.enqueue({ status: 200, body: { text: 'hello' } });
    const c = make();
    await c.toggleMicrophone();
    const first = c.toggleMicrophone();
    await c.toggleMicrophone();
    await first;
    expect(bridge.callsTo('stop_audio_capture')).toHaveLength(1);
    expect(c.getState()).toMatchObject({ composerText: 'hello', error: null, busy: false });
  });
});
