// The fakes themselves: a fault here would show up as puzzling app failures later.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { createTestCA, startFake, replyJson, streamSse, anthropicTextEvents } from './lib/fakes.mjs';

const run = promisify(execFile);

describe('HTTPS fake with the test CA', () => {
  let ca, fake;
  before(async () => {
    ca = await createTestCA();
    fake = await startFake({ https: true, tls: ca, routes: { 'GET /v1/ping': (req, res) => replyJson(res, 200, { pong: true }) } });
  });
  after(() => fake.close());

  test('is trusted with the CA file and only with it', async () => {
    for (const host of ['127.0.0.1', 'localhost']) {
      const url = `https://${host}:${fake.port}/v1/ping`;
      const { stdout } = await run('curl', ['-sS', '--fail', '--cacert', ca.caFile, url]);
      assert.deepEqual(JSON.parse(stdout), { pong: true }, host);
    }
    // 60: peer certificate cannot be authenticated with known CA certificates.
    await assert.rejects(run('curl', ['-sS', `${fake.url}/v1/ping`]), (e) => e.code === 60);
    assert.equal(fake.requests.filter((r) => r.path === '/v1/ping').length, 2);
  });
});

describe('fake routing and CORS', () => {
  let fake;
  before(async () => {
    fake = await startFake({
      routes: { 'POST /v1/messages': (req, res) => replyJson(res, 201, { echo: req.json(), key: req.headers['x-api-key'] }) },
    });
  });
  after(() => fake.close());

  test('answers a preflight from the app origin and records it', async () => {
    const res = await fetch(`${fake.url}/v1/messages`, {
      method: 'OPTIONS',
      headers: {
        origin: 'tolva://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'x-api-key,content-type',
      },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'tolva://localhost');
    assert.match(res.headers.get('access-control-allow-headers'), /x-api-key/);
    assert.match(res.headers.get('access-control-allow-methods'), /\bPOST\b/);
    assert.equal(fake.requests.at(-1).preflight, true);
  });

  test('hands the handler the request and records routed and unrouted calls', async () => {
    const res = await fetch(`${fake.url}/v1/messages?beta=1`, {
      method: 'POST',
      headers: { origin: 'tolva://localhost', 'x-api-key': 'k-1', 'content-type': 'application/json' },
      body: JSON.stringify({ model: 'm' }),
    });
    assert.equal(res.status, 201);
    assert.equal(res.headers.get('access-control-allow-origin'), 'tolva://localhost');
    assert.deepEqual(await res.json(), { echo: { model: 'm' }, key: 'k-1' });
    const seen = await fake.waitForRequest((r) => r.method === 'POST');
    assert.deepEqual([seen.path, seen.query, seen.preflight], ['/v1/messages', { beta: '1' }, false]);

    const missing = await fetch(`${fake.url}/nowhere`);
    assert.equal(missing.status, 404);
    assert.equal(fake.requests.at(-1).path, '/nowhere');
  });
});

describe('server-sent events', () => {
  let fake, release;
  const held = new Promise((r) => (release = r));
  before(async () => {
    const events = anthropicTextEvents(['Hel', 'lo\nthere']);
    fake = await startFake({
      routes: {
        'POST /v1/messages': (req, res) =>
          streamSse(res, [events[0], { until: held }, ...events.slice(1), { event: 'raw', data: 'line1\nline2' }]),
      },
    });
  });
  after(() => fake.close());

  test('each event reaches the client before the next one is written', { timeout: 5000 }, async () => {
    const res = await fetch(`${fake.url}/v1/messages`, { method: 'POST', body: '{}' });
    assert.equal(res.headers.get('content-type'), 'text/event-stream');
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    // The stream is held after the first event: if it was buffered, this read hangs.
    const first = decoder.decode((await reader.read()).value);
    assert.match(first, /^event: message_start\ndata: \{"type":"message_start",.*\}\n\n$/s);
    release();
    let rest = '';
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) rest += decoder.decode(chunk.value);

    const blocks = rest.split('\n\n').filter(Boolean);
    assert.deepEqual(
      blocks.map((b) => b.split('\n')[0]),
      ['event: content_block_start', 'event: ping', 'event: content_block_delta', 'event: content_block_delta',
        'event: content_block_stop', 'event: message_delta', 'event: message_stop', 'event: raw'],
    );
    const deltas = blocks
      .filter((b) => b.startsWith('event: content_block_delta'))
      .map((b) => JSON.parse(b.split('\n')[1].slice('data: '.length)).delta.text);
    assert.deepEqual(deltas, ['Hel', 'lo\nthere']);
    // A text payload with a line break becomes several data lines of one event.
    assert.equal(blocks.at(-1), 'event: raw\ndata: line1\ndata: line2');
  });
});
