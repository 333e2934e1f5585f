// The fetch the Anthropic client makes its requests with: a response whose connection is
// lost part-way fails as a TransportFailure, so the user reads "no connection" and not the
// web view's bare TypeError (which would pass for a fault of ours) or the SDK's complaint
// about an unfinished message.

import { TransportFailure } from './errors';

/** Every answer stream, the backend's proxied ones too, closes with this event. */
const STREAM_END = 'message_stop';

function isEventStream(response: Response): boolean {
  return (response.headers.get('content-type') ?? '').toLowerCase().includes('text/event-stream');
}

export async function transportTypedFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const response = await fetch(input, init);
  if (response.body === null) return response;
  const signal = init?.signal;
  const eventStream = isEventStream(response);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  // The end of the text read so far, so the closing event is found across chunk borders.
  let tail = '';
  let finished = false;

  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (cause) {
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
