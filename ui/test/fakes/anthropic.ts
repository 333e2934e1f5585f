// A local stand-in for Anthropic's Messages API (and the backend's proxy of it): it answers
// POST /v1/messages from a script of replies, in the real JSON and server-sent event forms,
// and records every request so tests can assert on what went over the wire.

import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from 'node:http';
import { closeServer, listenOnLoopback } from './loopback';

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  /** The parsed JSON body. */
  body: Record<string, unknown>;
}

export interface SseEvent {
  event: string;
  data: Record<string, unknown>;
}

export type FakeReply =
  /**
   * A 200 event stream; with `hold` the connection stays open after the events, with
   * `drop` it is cut after them (a connection lost part-way).
   */
  | { kind: 'stream'; events: SseEvent[]; hold?: boolean; drop?: boolean }
  | { kind: 'json'; status: number; body: unknown; headers?: Record<string, string> }
  /** A 200 event stream written exactly as given (a recorded transcript). */
  | { kind: 'raw-stream'; text: string }
  /** Never answers: the client's time-out has to end the wait. */
  | { kind: 'silent' };

export class FakeAnthropic {
  readonly requests: RecordedRequest[] = [];
  private readonly replies: FakeReply[] = [];
  private readonly held = new Set<ServerResponse>();
  private server: Server | null = null;
  baseUrl = '';

  async start(): Promise<this> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let body: Record<string, unknown> = {};
        try {
          body = text === '' ? {} : (JSON.parse(text) as Record<string, unknown>);
        } catch {
          body = { unparsable: text };
        }
        this.requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, body });
        this.answer(res, body.stream === true);
      });
    });
    this.baseUrl = await listenOnLoopback(this.server);
    return this;
  }

  enqueue(...replies: FakeReply[]): void {
    this.replies.push(...replies);
  }

  async close(): Promise<void> {
    await closeServer(this.server, this.held);
  }

  // Replies go out in the order they were queued, with one exception: a streamed turn never
  // takes a finished JSON message. Those answer the side requests (titles, detection) that
  // the client sends in the background, which may reach the server after the next turn.
  private takeReply(streamed: boolean): FakeReply | undefined {
    const index = streamed ? this.replies.findIndex((r) => !isJsonMessage(r)) : 0;
    return index < 0 ? undefined : this.replies.splice(index, 1)[0];
  }

  private answer(res: ServerResponse, streamed: boolean): void {
    const reply = this.takeReply(streamed) ?? {
      kind: 'json',
      status: 500,
      body: errorBody('api_error', 'fake: no scripted reply'),
      headers: { 'x-should-retry': 'false' },
    };
    if (reply.kind === 'silent') {
      this.held.add(res);
      res.on('close', () => this.held.delete(res));
      return;
    }
    if (reply.kind === 'raw-stream') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.end(reply.text);
      return;
    }
    if (reply.kind === 'json') {
      res.writeHead(reply.status, { 'content-type': 'application/json', ...reply.headers });
      res.end(JSON.stringify(reply.body));
      return;
    }
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      connection: 'keep-alive',
    });
    for (const e of reply.events) {
      res.write(`event: ${e.event}\ndata: ${JSON.stringify(e.data)}\n\n`);
    }
    if (reply.drop) {
      // Cut once the events have left, without the closing chunk: a connection lost mid-answer.
      res.write('', () => res.socket?.end());
    } else if (reply.hold) {
      this.held.add(res);
      res.on('close', () => this.held.delete(res));
    } else {
      res.end();
    }
  }
}

// ---- the wire forms ----

export function errorBody(type: string, message: string): Record<string, unknown> {
  return { type: 'error', error: { type, message } };
}

/** An HTTP error reply in Anthropic's form. */
export function httpError(
  status: number,
  type: string,
  message: string,
  headers?: Record<string, string>,
): FakeReply {
  return { kind: 'json', status, body: errorBody(type, message), ...(headers ? { headers } : {}) };
}

export interface WebSearchCitation {
  url: string;
  title?: string | null;
  cited_text?: string;
}

/** One content block of a scripted reply. */
export type BlockScript =
  | { type: 'text'; pieces: string[]; citations?: WebSearchCitation[] }
  | { type: 'tool_use'; id: string; name: string; input: Record<string, unknown> }
  | { type: 'server_tool_use'; id: string; query: string }
  | { type: 'web_search_tool_result'; toolUseId: string; results: { url: string; title: string }[] };

let messageCounter = 0;

function splitJson(json: string): string[] {
  const cut = Math.floor(json.length / 2);
  return [json.slice(0, cut), json.slice(cut)];
}

function blockEvents(index: number, block: BlockScript): SseEvent[] {
  const start = (content_block: Record<string, unknown>): SseEvent => ({
    event: 'content_block_start',
    data: { type: 'content_block_start', index, content_block },
  });
  const delta = (d: Record<string, unknown>): SseEvent => ({
    event: 'content_block_delta',
    data: { type: 'content_block_delta', index, delta: d },
  });
  const stop: SseEvent = { event: 'content_block_stop', data: { type: 'content_block_stop', index } };
  switch (block.type) {
    case 'text': {
      const events = [start({ type: 'text', text: '', ...(block.citations ? { citations: [] } : {}) })];
      block.pieces.forEach((piece, i) => {
        // Citations arrive ahead of the text they support.
        if (i === 0) {
          for (const c of block.citations ?? []) {
            events.push(
              delta({
                type: 'citations_delta',
                citation: {
                  type: 'web_search_result_location',
                  url: c.url,
                  title: c.title ?? null,
                  cited_text: c.cited_text ?? 'cited text',
                  encrypted_index: 'ZW5j',
                },
              }),
            );
          }
        }
        events.push(delta({ type: 'text_delta', text: piece }));
      });
      return [...events, stop];
    }
    case 'tool_use':
    case 'server_tool_use': {
      const input = block.type === 'tool_use' ? block.input : { query: block.query };
      const name = block.type === 'tool_use' ? block.name : 'web_search';
      return [
        start({ type: block.type, id: block.id, name, input: {} }),
        ...splitJson(JSON.stringify(input)).map((partial_json) =>
          delta({ type: 'input_json_delta', partial_json }),
        ),
        stop,
      ];
    }
    case 'web_search_tool_result':
      return [
        start({
          type: 'web_search_tool_result',
          tool_use_id: block.toolUseId,
          content: block.results.map((r) => ({
            type: 'web_search_result',
            url: r.url,
            title: r.title,
            encrypted_content: 'ZW5jcnlwdGVk',
            page_age: null,
          })),
        }),
        stop,
      ];
  }
}

/** A complete streamed message made of the given blocks. */
export function streamOf(blocks: BlockScript[], opts: { hold?: boolean; model?: string } = {}): FakeReply {
  const usesTools = blocks.some((b) => b.type === 'tool_use');
  messageCounter += 1;
  const events: SseEvent[] = [
    {
      event: 'message_start',
      data: {
        type: 'message_start',
        message: {
          id: `msg_fake_${messageCounter}`,
          type: 'message',
          role: 'assistant',
          model: opts.model ?? 'claude-sonnet-4-6',
          content: [],
          stop_reason: null,
          stop_sequence: null,
          usage: { input_tokens: 10, output_tokens: 1 },
        },
      },
    },
    { event: 'ping', data: { type: 'ping' } },
    ...blocks.flatMap((block, index) => blockEvents(index, block)),
  ];
  if (!opts.hold) {
    events.push(
      {
        event: 'message_delta',
        data: {
          type: 'message_delta',
          delta: { stop_reason: usesTools ? 'tool_use' : 'end_turn', stop_sequence: null },
          usage: { output_tokens: 42 },
        },
      },
      { event: 'message_stop', data: { type: 'message_stop' } },
    );
  }
  return { kind: 'stream', events, ...(opts.hold ? { hold: true } : {}) };
}

/** A stream that starts normally, writes some text, then carries an error event. */
export function streamWithError(pieces: string[], type: string, message: string): FakeReply {
  const begun = streamOf([{ type: 'text', pieces }], { hold: true });
  if (begun.kind !== 'stream') throw new Error('unreachable');
  return {
    kind: 'stream',
    events: [...begun.events, { event: 'error', data: errorBody(type, message) }],
  };
}

/** A stream that starts normally, writes some text, then loses its connection. */
export function streamDropped(pieces: string[]): FakeReply {
  const begun = streamOf([{ type: 'text', pieces }], { hold: true });
  if (begun.kind !== 'stream') throw new Error('unreachable');
  return { kind: 'stream', events: begun.events, drop: true };
}

/** A stream that starts normally, writes some text, then closes as if it were complete. */
export function streamCutShort(pieces: string[]): FakeReply {
  const begun = streamOf([{ type: 'text', pieces }], { hold: true });
  if (begun.kind !== 'stream') throw new Error('unreachable');
  return { kind: 'stream', events: begun.events };
}

/** A non-streamed message whose content is the given text blocks. */
function isJsonMessage(reply: FakeReply): boolean {
  return reply.kind === 'json' && reply.status === 200 && (reply.body as { type?: unknown } | null)?.type === 'message';
}

export function jsonMessage(texts: string[], model = 'claude-haiku-4-5'): FakeReply {
  messageCounter += 1;
  return {
    kind: 'json',
    status: 200,
    body: {
      id: `msg_fake_${messageCounter}`,
      type: 'message',
      role: 'assistant',
      model,
      content: texts.map((text) => ({ type: 'text', text })),
      stop_reason: 'end_turn',
      stop_sequence: null,
      usage: { input_tokens: 10, output_tokens: 5 },
    },
  };
}
