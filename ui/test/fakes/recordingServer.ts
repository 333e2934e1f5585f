// A local HTTP(S) server that records every request and answers from a route function.
// The shared base of the outside-service fakes.

import http from 'node:http';
import https from 'node:https';
import type { Socket } from 'node:net';
import { listenOnLoopback } from './loopback';
import { TEST_CERT, TEST_KEY } from './tls';

export interface RecordedRequest {
  method: string;
  /** The request target exactly as received (path and query). */
  target: string;
  /** The target parsed against the server's own base. */
  url: URL;
  headers: http.IncomingHttpHeaders;
  body: string;
}

export interface TextReply {
  status: number;
  headers?: Record<string, string>;
  body: string;
}

/** 'hang' never answers (until close); 'drop' resets the connection without a reply. */
export type Reply = TextReply | 'hang' | 'drop';

export type Route = (request: RecordedRequest) => Reply | Promise<Reply>;

export interface RecordingServer {
  /** Scheme, host and port, no trailing slash. */
  readonly baseUrl: string;
  readonly requests: RecordedRequest[];
  close(): Promise<void>;
}

export function jsonReply(status: number, value: unknown): TextReply {
  return { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) };
}

export async function startRecordingServer(
  route: Route,
  options: { tls: boolean },
): Promise<RecordingServer> {
  const requests: RecordedRequest[] = [];
  const sockets = new Set<Socket>();
  let baseUrl = '';

  const onRequest = (req: http.IncomingMessage, res: http.ServerResponse): void => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const target = req.url ?? '/';
      const recorded: RecordedRequest = {
        method: req.method ?? '',
        target,
        url: new URL(target, baseUrl),
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      requests.push(recorded);
      Promise.resolve(route(recorded)).then(
        (reply) => {
          if (reply === 'hang') return;
          if (reply === 'drop') {
            req.socket.destroy();
            return;
          }
          res.writeHead(reply.status, reply.headers ?? { 'content-type': 'text/plain; charset=utf-8' });
          res.end(reply.body);
        },
        (e: unknown) => {
          res.writeHead(500, { 'content-type': 'text/plain' });
          res.end(`fake route failed: ${String(e)}`);
        },
      );
    });
  };

  const server = options.tls
    ? https.createServer({ cert: TEST_CERT, key: TEST_KEY }, onRequest)
    : http.createServer(onRequest);
  server.on(options.tls ? 'secureConnection' : 'connection', (socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  baseUrl = await listenOnLoopback(server, options.tls ? 'https' : 'http');

  return {
    baseUrl,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
