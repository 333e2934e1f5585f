import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeServer, listenOnLoopback } from '../../test/fakes/loopback';
import { REQUEST_TIMEOUT_MS, startEmailSignIn, verifyEmailCode } from './emailSignIn';

// A local stand-in for the service backend: records each request and answers with the
// status and body text the test set.
interface Seen {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

let server: Server;
let baseUrl: string;
let seen: Seen[];
let reply: { status: number; body: string };

function answer(status: number, body: unknown): void {
  reply = { status, body: typeof body === 'string' ? body : JSON.stringify(body) };
}

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      seen.push({
        method: req.method ?? '',
        path: req.url ?? '',
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      });
      res.writeHead(reply.status, {
        'Content-Type': 'application/json',
        'Access-Control-Allow-Origin': '*',
      });
      res.end(reply.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

beforeEach(() => {
  seen = [];
  answer(200, {});
  window.__TOLVA_CONFIG__ = { backendBaseUrl: baseUrl };
});

afterEach(() => {
  delete window.__TOLVA_CONFIG__;
});

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => 'resolved',
    (e: unknown) => e,
  );
}

async function messageOf(promise: Promise<unknown>): Promise<string> {
  const failure = await failureOf(promise);
  expect(failure).toBeInstanceOf(Error);
  return (failure as Error).message;
}

function expectJsonPost(request: Seen | undefined, path: string, body: unknown): void {
  expect(request?.method).toBe('POST');
  expect(request?.path).toBe(path);
  expect(request?.headers['content-type']).toBe('application/json');
  expect(request?.headers.authorization).toBeUndefined();
  expect(JSON.parse(request?.body ?? '')).toEqual(body);
}

describe('startEmailSignIn', () => {
  it.each([
    [200, '{"sent":true}'],
    [204, ''],
    [202, 'queued, not JSON'],
  ])('succeeds on %i without reading the reply', async (status, body) => {
    answer(status, body);
    await expect(startEmailSignIn('  ada@example.com ')).resolves.toBeUndefined();
    expect(seen).toHaveLength(1);
    expectJsonPost(seen[0], '/auth/email/start', { email: 'ada@example.com' });
  });

  const refusals: [label: string, status: number, body: unknown, message: string][] = [
    ['the backend error text', 400, { error: 'Enter a valid e-mail address.' }, 'Enter a valid e-mail address.'],
    ['an empty error', 400, { error: '' }, "Couldn't send the code. Try again."],
    ['no error member', 500, { code: 'internal' }, "Couldn't send the code. Try again."],
    ['a body that is not JSON', 502, '<html>Bad Gateway</html>', "Couldn't send the code. Try again."],
    ['an empty body', 429, '', "Couldn't send the code. Try again."],
    ['JSON that is not an object', 400, '"Enter a valid e-mail address."', "Couldn't send the code. Try again."],
  ];
  it.each(refusals)('refusal with %s', async (_label, status, body, message) => {
    answer(status, body);
    expect(await messageOf(startEmailSignIn('ada@example.com'))).toBe(message);
  });
});

describe('verifyEmailCode', () => {
  it.each([
    [
      'with a name',
      { token: 'tok-9', email: 'ada@example.com', name: 'Ada', plan: 'free' },
      { token: 'tok-9', email: 'ada@example.com', name: 'Ada' },
    ],
    ['without a name', { token: 'tok-9', email: 'ada@example.com' }, { token: 'tok-9', email: 'ada@example.com' }],
    ['with a null name', { token: 'tok-9', email: 'ada@example.com', name: null }, { token: 'tok-9', email: 'ada@example.com' }],
  ])('returns the session record on 2xx %s', async (_label, body, record) => {
    answer(200, body);
    await expect(verifyEmailCode(' ada@example.com ', '042917')).resolves.toEqual(record);
    expectJsonPost(seen[0], '/auth/email/verify', { email: 'ada@example.com', code: '042917' });
  });

  const unusable: [label: string, body: unknown][] = [
    ['no token', { email: 'ada@example.com' }],
    ['token ""', { token: '', email: 'ada@example.com' }],
    ['token of blanks', { token: '   ', email: 'ada@example.com' }],
    ['token 5', { token: 5, email: 'ada@example.com' }],
    ['a body that is not JSON', 'welcome!'],
    ['an empty body', ''],
  ];
  it.each(unusable)('refuses a 2xx reply with %s', async (_label, body) => {
    answer(200, body);
    expect(await messageOf(verifyEmailCode('ada@example.com', '042917'))).toBe(
      'The server accepted the code but sent no session. Try again.',
    );
  });

  const refusals: [label: string, status: number, body: unknown, message: string][] = [
    ['bad_code', 400, { code: 'bad_code' }, "That code isn't right — check it and try again."],
    ['code_expired over error', 410, { code: 'code_expired', error: 'Expired.' }, 'That code expired. Send a new one.'],
    ['too_many_attempts over error', 429, { code: 'too_many_attempts', error: 'Slow down.' }, 'Too many tries. Send a new code.'],
    ['an unknown code with error', 400, { code: 'account_locked', error: 'This account is locked.' }, 'This account is locked.'],
    ['an unknown code without error', 400, { code: 'account_locked' }, "Couldn't verify the code. Try again."],
    ['a code named after an object member', 400, { code: 'toString' }, "Couldn't verify the code. Try again."],
    ['an empty error', 401, { error: '' }, "Couldn't verify the code. Try again."],
    ['an error that is not a string', 400, { error: { text: 'nope' } }, "Couldn't verify the code. Try again."],
    ['a body that is not JSON', 500, 'Internal Server Error', "Couldn't verify the code. Try again."],
  ];
  it.each(refusals)('refusal with %s', async (_label, status, body, message) => {
    answer(status, body);
    expect(await messageOf(verifyEmailCode('ada@example.com', '111111'))).toBe(message);
  });
});

describe('an unreachable backend', () => {
  let closedBase: string;

  beforeAll(async () => {
    const spare = createServer();
    await new Promise<void>((resolve) => spare.listen(0, '127.0.0.1', resolve));
    closedBase = `http://127.0.0.1:${(spare.address() as AddressInfo).port}`;
    await new Promise<void>((resolve) => spare.close(() => resolve()));
  });

  it.each([
    ['a closed port', () => closedBase],
    ['no base address configured', () => ''],
  ])('gives the connection message (%s)', async (_label, base) => {
    window.__TOLVA_CONFIG__ = { backendBaseUrl: base() };
    const unreachable = "Can't reach the server. Check your connection.";
    expect(await messageOf(startEmailSignIn('ada@example.com'))).toBe(unreachable);
    expect(await messageOf(verifyEmailCode('ada@example.com', '123456'))).toBe(unreachable);
  });
});

describe('a backend that stalls', () => {
  // Takes each request and then sends nothing, or only the status line and half a body.
  let stalling: Server;
  let stallingBase: string;
  let mode: { status: number; partBody: string } | null;
  const open = new Set<ServerResponse>();

  beforeAll(async () => {
    stalling = createServer((req, res) => {
      open.add(res);
      req.resume();
      req.on('end', () => {
        if (!mode) return;
        res.writeHead(mode.status, { 'Content-Type': 'application/json', 'Content-Length': '200' });
        res.write(mode.partBody);
      });
    });
    stallingBase = await listenOnLoopback(stalling);
  });

  afterAll(async () => {
    await closeServer(stalling, open);
  });

  afterEach(() => {
    vi.useRealTimers();
    for (const res of open) res.destroy();
    open.clear();
  });

  /** Lets real I/O run (fake timers leave setImmediate alone) until `done` holds. */
  async function until(done: () => boolean): Promise<void> {
    while (!done()) await new Promise((resolve) => setImmediate(resolve));
  }

  const stalls: [label: string, call: () => Promise<unknown>, stall: typeof mode][] = [
    ['send, no reply', () => startEmailSignIn('ada@example.com'), null],
    ['verify, no reply', () => verifyEmailCode('ada@example.com', '123456'), null],
    ['verify, half a success body', () => verifyEmailCode('ada@example.com', '123456'), { status: 200, partBody: '{"token":"to' }],
    ['send, half a refusal body', () => startEmailSignIn('ada@example.com'), { status: 400, partBody: '{"error":"Ent' }],
  ];

  it.each(stalls)('%s: fails after 30 s with the connection message, not before', async (_label, call, stall) => {
    mode = stall;
    window.__TOLVA_CONFIG__ = { backendBaseUrl: stallingBase };
    // Knows when the reply's status line has arrived, so the stall is in the body.
    const realFetch = globalThis.fetch;
    let headersIn = false;
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (...args) => {
      const response = await realFetch(...args);
      headersIn = true;
      return response;
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    let settled = false;
    const outcome = failureOf(call()).finally(() => (settled = true));
    await until(() => open.size === 1 && (stall === null || headersIn));
    vi.advanceTimersByTime(REQUEST_TIMEOUT_MS - 1);
    await new Promise((resolve) => setImmediate(resolve));
    expect(settled).toBe(false);

    vi.advanceTimersByTime(1);
    const failure = await outcome;
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Can't reach the server. Check your connection.");
  });

  it('an abandoned request fails with the caller\'s reason, not the connection message', async () => {
    mode = null;
    window.__TOLVA_CONFIG__ = { backendBaseUrl: stallingBase };
    const caller = new AbortController();
    const outcome = failureOf(verifyEmailCode('ada@example.com', '123456', caller.signal));
    await until(() => open.size === 1);
    const reason = new Error('left the step');
    caller.abort(reason);
    expect(await outcome).toBe(reason);
  });
});
