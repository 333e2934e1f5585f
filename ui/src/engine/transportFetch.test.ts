import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StreamStalled, TransportFailure } from './errors';
import { STREAM_IDLE_MS, STREAM_PIECE_BYTES, STREAM_YIELD_AFTER_MS, transportTypedFetch } from './transportFetch';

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

describe('a chunk of many events', () => {
  it('is handed on in pieces, with a task for the page between pieces once parsing takes a while', async () => {
    vi.useRealTimers();
    const push = heldReply('text/event-stream');
    const response = await transportTypedFetch('https://api.test/v1/messages');
    // 8 pieces' worth of tiny events in one network chunk, as a fast link delivers them.
    const event = encoder.encode('event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}}\n\n');
    const chunk = new Uint8Array(8 * STREAM_PIECE_BYTES);
    for (let at = 0; at + event.length <= chunk.length; at += event.length) chunk.set(event, at);
    push.enqueue(chunk);
    push.enqueue(encoder.encode('event: message_stop\ndata: {"type":"message_stop"}\n\n'));
    push.close();

    // The page's other work: a timer that runs whenever it gets a task.
    const log: string[] = [];
    let ticking = true;
    const tick = (): void => {
      log.push('tick');
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);

    const reader = response.body!.getReader();
    const received: Uint8Array[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      received.push(value);
      log.push('piece');
      // Parsing a piece takes longer than the page may wait.
      const busyUntil = performance.now() + STREAM_YIELD_AFTER_MS + 5;
      while (performance.now() < busyUntil) {
        /* the parser at work */
      }
    }
    ticking = false;

    expect(received.slice(0, 8).map((p) => p.length)).toEqual(Array(8).fill(STREAM_PIECE_BYTES));
    expect(Buffer.concat(received.slice(0, 8))).toEqual(Buffer.from(chunk));
    const pieces = log.flatMap((entry, i) => (entry === 'piece' ? [i] : []));
    for (let p = 1; p < pieces.length; p += 1) {
      expect(log.slice(pieces[p - 1]! + 1, pieces[p]).includes('tick'), `no task between pieces ${p} and ${p + 1}`).toBe(true);
    }
  });
});
