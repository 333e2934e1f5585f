import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StreamStalled, TransportFailure } from './errors';
import { STREAM_IDLE_MS, transportTypedFetch } from './transportFetch';

const encoder = new TextEncoder();
const PING = encoder.encode('event: ping\ndata: {"type":"ping"}\n\n');

/** A reply whose body the test writes piece by piece. */
function heldReply(contentType: string) {
  let push!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (push = c) });
  vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { headers: { 'content-type': contentType } })));
  return push;
}

/** Reads `body` to its end, recording the pieces and how it ended. */
function drain(body: ReadableStream<Uint8Array>) {
  const seen = { pieces: 0, end: null as unknown };
  const reader = body.getReader();
  const done = (async () => {
    try {
      for (;;) {
        const { done } = await reader.read();
        if (done) return (seen.end = 'closed');
        seen.pieces += 1;
      }
    } catch (failure) {
      seen.end = failure;
    }
  })();
  return { seen, done };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a silent answer stream', () => {
  it('fails as stalled once a minute passes without a byte, and every byte (a ping too) starts the minute again', async () => {
    const push = heldReply('text/event-stream');
    const response = await transportTypedFetch('https://api.test/v1/messages');
    const { seen, done } = drain(response.body!);

    for (let ping = 0; ping < 3; ping += 1) {
      await vi.advanceTimersByTimeAsync(STREAM_IDLE_MS - 1);
      push.enqueue(PING);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(seen).toEqual({ pieces: 3, end: null });

    await vi.advanceTimersByTimeAsync(STREAM_IDLE_MS - 1);
    expect(seen.end).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(seen.end).toBeInstanceOf(StreamStalled);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('takes its limit from the caller', async () => {
    heldReply('text/event-stream');
    const { seen, done } = drain((await transportTypedFetch('https://api.test/v1/messages', {}, 20)).body!);
    await vi.advanceTimersByTimeAsync(20);
    await done;
    expect(seen.end).toBeInstanceOf(StreamStalled);
  });

  it('is no concern of a plain reply, which the request time-out covers', async () => {
    const push = heldReply('application/json');
    const { seen, done } = drain((await transportTypedFetch('https://api.test/v1/messages')).body!);
    await vi.advanceTimersByTimeAsync(STREAM_IDLE_MS * 3);
    expect(seen.end).toBeNull();
    push.close();
    await done;
    expect(seen.end).toBe('closed');
  });

  it('stays a stop when the user stops it, and leaves no timer behind', async () => {
    const push = heldReply('text/event-stream');
    const stop = new AbortController();
    const response = await transportTypedFetch('https://api.test/v1/messages', { signal: stop.signal });
    const { seen, done } = drain(response.body!);
    await vi.advanceTimersByTimeAsync(1000);
    stop.abort();
    push.error(new DOMException('The operation was aborted.', 'AbortError'));
    await done;
    expect(seen.end).not.toBeInstanceOf(StreamStalled);
    expect(seen.end).not.toBeInstanceOf(TransportFailure);
    expect(vi.getTimerCount()).toBe(0);
  });
});
