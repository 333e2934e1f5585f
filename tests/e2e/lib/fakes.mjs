// Local stand-ins for the outside services, on 127.0.0.1 over HTTP or HTTPS.
import { execFile } from 'node:child_process';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { runRootDir } from './app.mjs';

const run = promisify(execFile);

/**
 * A CA and a server certificate for 127.0.0.1 and localhost, made with the openssl CLI
 * under `dir` (default: the run's temp root). Only processes given `caFile` (as
 * SSL_CERT_FILE, or curl --cacert) trust it. Reuses what is already in `dir`.
 */
export async function createTestCA(dir = join(runRootDir(), 'test-ca')) {
  mkdirSync(dir, { recursive: true });
  const f = (name) => join(dir, name);
  if (!existsSync(f('server.pem'))) {
    const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
    await run('openssl', [
      'req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2',
      '-subj', '/CN=Zenlark Test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ]);
    await run('openssl', ['req', '-new', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1']);
    writeFileSync(
      f('server.ext'),
      [
        'basicConstraints=critical,CA:FALSE',
        'keyUsage=critical,digitalSignature,keyEncipherment',
        'extendedKeyUsage=serverAuth',
        'subjectAltName=IP:127.0.0.1,DNS:localhost',
        '',
      ].join('\n'),
    );
    await run('openssl', [
      'x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
      '-out', f('server.pem'), '-days', '2', '-extfile', f('server.ext'),
    ]);
  }
  return {
    dir,
    caFile: f('ca.pem'),
    cert: readFileSync(f('server.pem')),
    key: readFileSync(f('server.key')),
  };
}

/** Replies with a JSON body. */
export function replyJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

/**
 * Streams Server-Sent Events: each `{ event, data }` (data: string, or JSON-encoded)
 * is written as its own chunk, `delayMs` apart. An entry `{ until: promise }` holds
 * the stream there until the promise settles. `keepOpen` leaves the response open
 * after the last event (for cancellation tests); the returned promise resolves when
 * the events are written, or early with false if the client went away.
 */
export async function streamSse(res, events, { delayMs = 0, keepOpen = false, status = 200, headers = {} } = {}) {
  res.writeHead(status, {
    'content-type': 'text/event-stream',
    'cache-control': 'no-cache',
    connection: 'keep-alive',
    ...headers,
  });
  res.flushHeaders();
  let gone = false;
  res.once('close', () => (gone = true));
  for (const [i, entry] of events.entries()) {
    if (i > 0 && delayMs) await sleep(delayMs);
    if ('until' in entry) {
      await Promise.resolve(entry.until).catch(() => {});
      continue;
    }
    if (gone) return false;
    const { event, data } = entry;
    const payload = typeof data === 'string' ? data : JSON.stringify(data);
    const lines = payload.split('\n').map((l) => `data: ${l}`).join('\n');
    res.write(`${event ? `event: ${event}\n` : ''}${lines}\n\n`);
  }
  if (!keepOpen) res.end();
  return !gone;
}

/** The events of one streamed Messages API answer whose text arrives in `chunks`. */
export function anthropicTextEvents(chunks, { model = 'claude-test', id = 'msg_test', stopReason = 'end_turn' } = {}) {
  const parts = Array.isArray(chunks) ? chunks : [chunks];
  return [
    {
      event: 'message_start',
      data: {
        type: 'message_start',
        message: {
          id, type: 'message', role: 'assistant', content: [], model,
          stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 },
        },
      },
    },
    { event: 'content_block_start', data: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } },
    { event: 'ping', data: { type: 'ping' } },
    ...parts.map((text) => ({
      event: 'content_block_delta',
      data: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } },
    })),
    { event: 'content_block_stop', data: { type: 'content_block_stop', index: 0 } },
    {
      event: 'message_delta',
      data: { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: parts.length } },
    },
    { event: 'message_stop', data: { type: 'message_stop' } },
  ];
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-expose-headers': '*',
    vary: 'Origin',
  };
}

/**
 * Starts a fake service on 127.0.0.1 (free port).
 *   https   serve TLS with the test CA's server certificate (`tls` = createTestCA() result;
 *           made on demand)
 *   routes  { "METHOD /path": handler } — the path without the query string; a handler
 *           gets (req, res): req = the recorded request { method, path, query, headers,
 *           body (text) , json() }, res = node's ServerResponse. Handlers may be async.
 *   cors    answer preflights and add CORS headers (default true): the page's origin is
 *           tolva://localhost
 * Returns { url, origin, port, requests, route(key, handler), waitForRequest(pred, ms), close() }.
 * `requests` records every request, preflights (`preflight: true`) and unrouted ones too.
 */
export async function startFake({ https = false, tls, routes = {}, cors = true } = {}) {
  const table = new Map(Object.entries(routes));
  const requests = [];
  const waiters = new Set();

  const handle = async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const url = new URL(req.url, 'http://fake');
    const record = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8'),
      preflight: req.method === 'OPTIONS' && 'access-control-request-method' in req.headers,
      time: Date.now(),
      json() {
        return JSON.parse(this.body);
      },
    };
    requests.push(record);
    for (const w of waiters) w(record);

    if (cors) for (const [k, v] of Object.entries(corsHeaders(req))) res.setHeader(k, v);
    const handler = table.get(`${req.method} ${url.pathname}`);
    if (!handler && record.preflight && cors) {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
    if (!handler) {
      replyJson(res, 404, { error: `no route for ${req.method} ${url.pathname}` });
      return;
    }
    try {
      await handler(record, res);
    } catch (e) {
      if (!res.headersSent) replyJson(res, 500, { error: String(e?.stack ?? e) });
      else res.destroy(e);
    }
  };

  let server;
  if (https) {
    const creds = tls ?? (await createTestCA());
    server = createHttpsServer({ cert: creds.cert, key: creds.key }, handle);
  } else {
    server = createHttpServer(handle);
  }
  // SSE events must leave as separate packets, not wait for the next write.
  server.on('connection', (socket) => socket.setNoDelay(true));
  server.on('secureConnection', (socket) => socket.setNoDelay(true));
  await new Promise((r, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', r);
  });
  const { port } = server.address();
  const origin = `${https ? 'https' : 'http'}://127.0.0.1:${port}`;

  return {
    url: origin,
    origin,
    port,
    requests,
    route(key, handler) {
      table.set(key, handler);
    },
    /** The first request (already received or still to come) matching `predicate`. */
    waitForRequest(predicate = () => true, ms = 10000) {
      const seen = requests.find(predicate);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolveReq, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error(`no matching request within ${ms} ms`));
        }, ms);
        const waiter = (r) => {
          if (!predicate(r)) return;
          clearTimeout(timer);
          waiters.delete(waiter);
          resolveReq(r);
        };
        waiters.add(waiter);
      });
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((r) => server.close(() => r()));
    },
  };
}

/**
 * Anthropic's Messages API. A request that is not streamed (a title, the capture analysis)
 * gets `title()` as one short message; a streamed one goes to `stream(res, body)`, and
 * when that is missing (nothing left to answer) gets a 500 the client does not retry.
 * `fake.streamed()` and `fake.unstreamed()` list the request bodies in order.
 */
export async function startMessagesFake({ title = () => 'A short title', stream }) {
  const fake = await startFake({
    routes: {
      'POST /v1/messages': async (req, res) => {
        const body = req.json();
        if (body.stream) return stream(res, body);
        replyJson(res, 200, {
          id: 'msg_title', type: 'message', role: 'assistant', model: body.model,
          content: [{ type: 'text', text: title() }],
          stop_reason: 'end_turn', stop_sequence: null, usage: { input_tokens: 12, output_tokens: 4 },
        });
      },
    },
  });
  const bodies = (streamed) => fake.requests
    .filter((r) => r.method === 'POST' && r.path === '/v1/messages')
    .map((r) => r.json())
    .filter((b) => Boolean(b.stream) === streamed);
  fake.streamed = () => bodies(true);
  fake.unstreamed = () => bodies(false);
  return fake;
}

/** The answer to a streamed request the fake has no script for. */
export const replyNoAnswer = (res) =>
  replyJson(res, 500, { type: 'error', error: { type: 'api_error', message: 'the fake has no answer left' } },
    { 'x-should-retry': 'false' });
