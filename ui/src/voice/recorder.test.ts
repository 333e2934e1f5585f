import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { createRecorderClient } from './recorder';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
});

/** A host whose microphone opens only when the test says so. */
function slowStart(): { open(): void; fail(message: string): void } {
  const waiting: { resolve: () => void; reject: (m: string) => void }[] = [];
  bridge.handle(
    'start_audio_capture',
    () =>
      new Promise<null>((resolve, reject) => {
        waiting.push({ resolve: () => resolve(null), reject });
      }),
  );
  return {
    open: () => waiting.shift()?.resolve(),
    fail: (message) => waiting.shift()?.reject(message),
  };
}

async function settled(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
    return 'ok';
  } catch (e) {
    return e;
  }
}

describe('recorder client', () => {
  it('two quick starts while the microphone opens call the host once', async () => {
    const host = slowStart();
    const recorder = createRecorderClient();
    const first = recorder.start();
    const second = recorder.start();
    await expect(second).resolves.toBeUndefined();
    expect(recorder.isRecording).toBe(false);
    await expect.poll(() => bridge.callsTo('start_audio_capture').length).toBe(1);
    host.open();
    await first;
    expect(recorder.isRecording).toBe(true);
    expect(bridge.callsTo('start_audio_capture')).toHaveLength(1);
  });

  it('a failed start passes the host text on, is not recording, and allows a new start', async () => {
    const host = slowStart();
    const recorder = createRecorderClient();
    const first = settled(recorder.start());
    await expect.poll(() => bridge.callsTo('start_audio_capture').length).toBe(1);
    host.fail('No default input device');
    expect(await first).toBe('No default input device');
    expect(recorder.isRecording).toBe(false);

    const again = recorder.start();
    await expect.poll(() => bridge.callsTo('start_audio_capture').length).toBe(2);
    host.open();
    await again;
    expect(recorder.isRecording).toBe(true);
  });

  it.each([
    { name: 'returns the WAV text', reply: 'UklGRg==', outcome: 'UklGRg==' },
    { name: 'passes a failure on', reply: new Error('No recording in progress.'), outcome: 'No recording in progress.' },
  ])('stop $name and is no longer recording', async ({ reply, outcome }) => {
    bridge.handle('start_audio_capture', () => null);
    bridge.handle('stop_audio_capture', () => {
      if (reply instanceof Error) throw reply;
      return reply;
    });
    const recorder = createRecorderClient();
    await recorder.start();
    expect(recorder.isRecording).toBe(true);
    const result = await recorder.stop().catch((e: unknown) => e);
    expect(result).toBe(outcome);
    expect(recorder.isRecording).toBe(false);
    expect(bridge.callsTo('stop_audio_capture')).toHaveLength(1);
  });
});
