// The fetch the Anthropic client makes its requests with: a response whose connection is
// lost part-way fails as a TransportFailure, so the user reads "no connection" and not the
// web view's bare TypeError (which would pass for a fault of ours) or the SDK's complaint
// about an unfinished message. An answer's stream that goes silent fails as StreamStalled:
// the request's own time-out ends with the reply's headers, and a stream can stall after them.

import { StreamStalled, TransportFailure } from './errors';

/** How long an answer's stream may go without a byte (the service pings while it works). */
export const STREAM_IDLE_MS = 60_000;

/**
 * An answer's stream is handed on in pieces of at most this size: the SDK parses a piece
 * without a break, and one network chunk can hold megabytes of tiny events.
 */
export const STREAM_PIECE_BYTES = 64 * 1024;
/** After this long without a break, the next piece waits for a task of its own, so the page can draw and answer. */
export const STREAM_YIELD_AFTER_MS = 40;

/** Every answer stream, the backend's proxied ones too, closes with this event. */
const STREAM_END = 'message_stop';

function pieces(bytes: Uint8Array): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += STREAM_PIECE_BYTES) out.push(bytes.subarray(at, at + STREAM_PIECE_BYTES));
  return out;
}

const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

function isEventStream(response: Response): boolean {
  return (response.headers.get('content-type') ?? '').toLowerCase().includes('text/event-stream');
}

export type FetchFunction = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

export function createTransportFetch(streamIdleMs: number = STREAM_IDLE_MS): FetchFunction {
  return (input, init) => transportTypedFetch(input, init, streamIdleMs);
}

/** The next read, or a StreamStalled failure once `idleMs` pass without one. */
function readWithin<T>(read: Promise<T>, idleMs: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stalled = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new StreamStalled()), idleMs);
  });
  return Promise.race([read, stalled]).finally(() => clearTimeout(timer));
}

export async function transportTypedFetch(
  input: string | URL | Request,
  init?: RequestInit,
  streamIdleMs: number = STREAM_IDLE_MS,
): Promise<Response> {
  const response = await fetch(input, init);
  if (response.body === null) return response;
  const signal = init?.signal;
  const eventStream = isEventStream(response);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  // The end of the text read so far, so the closing event is found across chunk borders.
  let tail = '';
  let finished = false;
  // Pieces of the last chunk not handed on yet, and when the page last had a break.
  let waiting: Uint8Array[] = [];
  let lastBreak = performance.now();

  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (eventStream && performance.now() - lastBreak >= STREAM_YIELD_AFTER_MS) {
        await nextTask();
        lastBreak = performance.now();
      }
      if (waiting.length > 0) {
        controller.enqueue(waiting.shift() as Uint8Array);
        return;
      }
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await (eventStream ? readWithin(reader.read(), streamIdleMs) : reader.read());
      } catch (cause) {
        if (cause instanceof StreamStalled) {
          // Nothing more is read from a stalled stream: the connection is let go.
          reader.cancel(cause).catch(() => undefined);
          controller.error(cause);
          return;
        }
        // A cancelled request stays an abort.
        controller.error(signal?.aborted ? cause : new TransportFailure({ cause }));
        return;
      }
      if (!chunk.done) {
        if (eventStream && !finished) {
          const seen = tail + decoder.decode(chunk.value, { stream: true });
          finished = seen.includes(STREAM_END);
          tail = seen.slice(-STREAM_END.length);
        }
        if (eventStream && chunk.value.length > STREAM_PIECE_BYTES) {
          waiting = pieces(chunk.value);
          controller.enqueue(waiting.shift() as Uint8Array);
          return;
        }
        controller.enqueue(chunk.value);
        return;
      }
      // WebKit ends a body whose connection was lost like a complete one; an answer's
      // stream is complete only with its closing event.
      if (eventStream && !finished && !signal?.aborted) controller.error(new TransportFailure());
      else controller.close();
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}
