import { APIConnectionError, APIConnectionTimeoutError, APIError, APIUserAbortError } from '@anthropic-ai/sdk';
import { describe, expect, it } from 'vitest';
import { describeError, isCancellation, isSessionExpired } from './errors';

const httpFailure = (status: number, message: string) =>
  APIError.generate(status, { type: 'error', error: { type: 'x', message } }, undefined, new Headers());

describe('describeError', () => {
  it.each([
    ['the SDK abort', new APIUserAbortError(), 'Request cancelled.'],
    ['an AbortError DOMException', new DOMException('The operation was aborted.', 'AbortError'), 'Request cancelled.'],
    ['status 401', httpFailure(401, 'nope'), 'Invalid Anthropic API key — check Settings.'],
    ['"invalid x-api-key" in the message', new Error('Invalid X-API-Key supplied'), 'Invalid Anthropic API key — check Settings.'],
    ['"Authentication" in the message', new Error('Authentication failed'), 'Invalid Anthropic API key — check Settings.'],
    ['status 429', httpFailure(429, 'slow'), 'Too many requests — wait a moment.'],
    ['"rate limit" in the message', new Error('Rate Limit reached'), 'Too many requests — wait a moment.'],
    ['a connection failure', new APIConnectionError({ message: 'Boom' }), 'No connection, or the service is unavailable.'],
    ['a time-out', new APIConnectionTimeoutError(), 'No connection, or the service is unavailable.'],
    ['a web view transport failure', new TypeError('Load failed'), 'No connection, or the service is unavailable.'],
    ['"ECONNREFUSED" in the message', new Error('connect ECONNREFUSED 127.0.0.1'), 'No connection, or the service is unavailable.'],
    ['a plain message', new Error('Something odd'), 'Something odd'],
    ['an empty message', new Error(''), 'Unknown error.'],
    ['not an error at all', undefined, 'Unknown error.'],
  ])('%s', (_name, failure, message) => {
    expect(describeError(failure)).toBe(message);
  });

  it('gives another HTTP error as its status and error body', () => {
    expect(describeError(httpFailure(500, 'Internal server error'))).toMatch(/^500 Internal server error/);
  });

  it('checks the key before the rate limit', () => {
    expect(describeError(new Error('401 and rate limit'))).toBe('Invalid Anthropic API key — check Settings.');
  });
});

describe('isCancellation', () => {
  it.each([
    ['Request was aborted.', true],
    ['  request was aborted ', true],
    ['REQUEST WAS ABORTED.', true],
    ['AbortError', true],
    ['aborterror', false],
    ['The request was aborted by the server', false],
  ])('%j → %s', (message, expected) => {
    expect(isCancellation(new Error(message))).toBe(expected);
  });

  it('counts an abort named AbortError, whatever its message, and nothing else by name', () => {
    const linkAbort = Object.assign(new Error('Request cancelled'), { name: 'AbortError' });
    expect(isCancellation(linkAbort)).toBe(true);
    expect(isCancellation(new DOMException('The operation was aborted.', 'AbortError'))).toBe(true);
    expect(isCancellation(Object.assign(new Error('Request cancelled'), { name: 'TimeoutError' }))).toBe(false);
  });
});

describe('isSessionExpired', () => {
  it.each([
    ['status 401', httpFailure(401, 'no'), true],
    ['"Session expired" in the message', new Error('Session Expired, sign in again'), true],
    ['"authentication" in the message', new Error('authentication required'), true],
    ['a 403', httpFailure(403, 'forbidden'), false],
    ['a rate limit', httpFailure(429, 'slow'), false],
  ])('%s', (_name, failure, expected) => {
    expect(isSessionExpired(failure)).toBe(expected);
  });
});
