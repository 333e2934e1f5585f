import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ServiceAccess } from '../account/access';
import { FakeAnthropic, httpError, jsonMessage } from '../../test/fakes/anthropic';
import { conversationModel, makeAnthropicClient } from './anthropicClient';
import { describeError } from './errors';

let fake: FakeAnthropic;
beforeEach(async () => {
  fake = await new FakeAnthropic().start();
});
afterEach(async () => {
  await fake.close();
});

async function send(access: ServiceAccess, timeoutMs = 30_000) {
  const client = await makeAnthropicClient(timeoutMs, { access, anthropicBaseUrl: fake.baseUrl });
  return client.messages.create({
    model: 'claude-haiku-4-5',
    max_tokens: 24,
    messages: [{ role: 'user', content: 'hi' }],
  });
}

describe('makeAnthropicClient', () => {
  it.each([
    {
      mode: 'byok',
      access: { mode: 'byok', apiKey: 'sk-test-key' } as ServiceAccess,
      expected: { 'x-api-key': 'sk-test-key', authorization: undefined },
    },
    {
      mode: 'backend',
      access: { mode: 'backend', authToken: 'sess-token', baseURL: '' } as ServiceAccess,
      expected: { 'x-api-key': undefined, authorization: 'Bearer sess-token' },
    },
  ])('sends the $mode credentials and the fixed headers to /v1/messages', async ({ access, expected }) => {
    if (access.mode === 'backend') access.baseURL = fake.baseUrl;
    fake.enqueue(jsonMessage(['ok']));
    const reply = await send(access);
    expect(reply.content).toEqual([{ type: 'text', text: 'ok' }]);
    expect(fake.requests).toHaveLength(1);
    const req = fake.requests[0]!;
    expect(req.method).toBe('POST');
    expect(req.path).toBe('/v1/messages');
    expect(req.headers['x-api-key']).toBe(expected['x-api-key']);
    expect(req.headers.authorization).toBe(expected.authorization);
    expect(req.headers['content-type']).toBe('application/json');
    expect(req.headers.accept).toBe('application/json');
    expect(req.headers['anthropic-version']).toBe('2023-06-01');
    expect(req.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
  });

  it('refuses without access and sends nothing', async () => {
    await expect(makeAnthropicClient(30_000, { access: { mode: 'none' } })).rejects.toThrow(
      'Sign in or add your own Anthropic key in Settings.',
    );
    expect(fake.requests).toHaveLength(0);
  });

  it.each([
    ['claude-sonnet-4-6', 'claude-sonnet-4-6'],
    ['claude-opus-4-7', 'claude-opus-4-7'],
    ['claude-2', 'claude-sonnet-4-6'],
    ['', 'claude-sonnet-4-6'],
  ])('maps the model setting %j to %j', (setting, sent) => {
    expect(conversationModel(setting)).toBe(sent);
  });
});

describe('retries', () => {
  const byok: ServiceAccess = { mode: 'byok', apiKey: 'k' };

  it('retries a 429 once after the delay it asks for', async () => {
    fake.enqueue(httpError(429, 'rate_limit_error', 'slow down', { 'retry-after-ms': '20' }), jsonMessage(['ok']));
    const reply = await send(byok);
    expect(reply.content).toEqual([{ type: 'text', text: 'ok' }]);
    expect(fake.requests).toHaveLength(2);
    expect(fake.requests[1]!.headers['x-stainless-retry-count']).toBe('1');
  });

  it('gives up after a second 5xx', async () => {
    fake.enqueue(httpError(500, 'api_error', 'boom'), httpError(503, 'overloaded_error', 'busy'), jsonMessage(['never']));
    const failure = await send(byok).catch((e: unknown) => e);
    expect(fake.requests).toHaveLength(2);
    expect(describeError(failure)).toMatch(/^503 /);
  });

  it.each([
    ['a 400 is not retried', httpError(400, 'invalid_request_error', 'bad'), 1],
    ['x-should-retry false stops a 500 retry', httpError(500, 'api_error', 'no', { 'x-should-retry': 'false' }), 1],
    ['x-should-retry true retries a 400', httpError(400, 'invalid_request_error', 'yes', { 'x-should-retry': 'true' }), 2],
  ])('%s', async (_name, reply, times) => {
    fake.enqueue(reply, httpError(400, 'invalid_request_error', 'second'));
    await expect(send(byok)).rejects.toThrow();
    expect(fake.requests).toHaveLength(times);
  });

  it('a response that never begins times out, is retried once, and reads as no connection', async () => {
    fake.enqueue({ kind: 'silent' }, { kind: 'silent' });
    const failure = await send(byok, 1000).catch((e: unknown) => e);
    expect(fake.requests).toHaveLength(2);
    expect(describeError(failure)).toBe('No connection, or the service is unavailable.');
  });

  it('a 401 from the service reads as an invalid key', async () => {
    fake.enqueue(httpError(401, 'authentication_error', 'invalid x-api-key'));
    const failure = await send(byok).catch((e: unknown) => e);
    expect(describeError(failure)).toBe('Invalid Anthropic API key — check Settings.');
  });
});
