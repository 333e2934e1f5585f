import { AnthropicError, APIConnectionError, APIConnectionTimeoutError, APIError, APIUserAbortError } from '@anthropic-ai/sdk';
import { describe, expect, it } from 'vitest';
import {
  asDamagedAnswer,
  describeError,
  isCancellation,
  isSessionExpired,
  ServiceFailure,
  StreamStalled,
  TransportFailure,
} from './errors';

const NO_CONNECTION = 'No connection, or the service is unavailable.';

const httpFailure = (status: number, message: string) =>
  APIError.generate(status, { type: 'error', error: { type: 'x', message } }, undefined, new Headers());

// An Anthropic failure whose words arrive without a status, as an error event inside a stream does.
const streamFailure = (message: string) =>
  new APIError(undefined, { type: 'error', error: { type: 'x', message } }, undefined, new Headers());

describe('describeError', () => {
  describe('translates the AI and transcription services\' failures', () => {
    it.each([
      ['status 401', httpFailure(401, 'nope'), 'Invalid Anthropic API key — check Settings.'],
      ['"invalid x-api-key" in the words', streamFailure('Invalid X-API-Key supplied'), 'Invalid Anthropic API key — check Settings.'],
      ['"Authentication" in the words', streamFailure('Authentication failed'), 'Invalid Anthropic API key — check Settings.'],
      ['status 429', httpFailure(429, 'slow'), 'Too many requests — wait a moment.'],
      ['"rate limit" in the words', streamFailure('Rate Limit reached'), 'Too many requests — wait a moment.'],
      ['the key before the rate limit', streamFailure('401 and rate limit'), 'Invalid Anthropic API key — check Settings.'],
      ['"ECONNREFUSED" in the words', streamFailure('upstream connect ECONNREFUSED'), NO_CONNECTION],
      ['a connection failure', new APIConnectionError({ message: 'Boom' }), NO_CONNECTION],
      ['a time-out', new APIConnectionTimeoutError(), NO_CONNECTION],
      ['a connection lost part-way', new TransportFailure({ cause: new TypeError('terminated') }), NO_CONNECTION],
      ['Groq refusing its key', new ServiceFailure('Groq', '401 {"error":{"message":"Invalid API Key"}}', 401), 'Invalid Groq API key — check Settings.'],
      ['Groq\'s rate limit', new ServiceFailure('Groq', '429 slow down', 429), 'Too many requests — wait a moment.'],
      ['Groq\'s other failures', new ServiceFailure('Groq', '400 bad audio', 400), '400 bad audio'],
    ])('%s', (_name, failure, message) => {
      expect(describeError(failure)).toBe(message);
    });

    it('gives another HTTP error as its status and error body', () => {
      expect(describeError(httpFailure(500, 'Internal server error'))).toMatch(/^500 Internal server error/);
    });
  });

  it.each([
    ['the SDK abort', new APIUserAbortError()],
    ['an AbortError DOMException', new DOMException('The operation was aborted.', 'AbortError')],
  ])('reads %s as a cancellation', (_name, failure) => {
    expect(describeError(failure)).toBe('Request cancelled.');
  });

  // The host and the link reader fail with finished sentences; their words are not the service's.
  it.each([
    ["the page reader", "Couldn't load the page — check the link and your connection."],
    ['the transcript reader', "Couldn't reach Supadata — check your connection."],
    ['the sound server', 'Connection to PulseAudio failed: Timeout'],
    ['a host message naming a status', 'The server answered 401 while fetching the page.'],
    ['a host message about a limit', 'Reading articles too often (Jina Reader limit) — wait a minute.'],
  ])('shows a failure of %s as it is', (_name, sentence) => {
    expect(describeError(new Error(sentence))).toBe(sentence);
    // The bridge hands the host's failures over as plain text.
    expect(describeError(sentence)).toBe(sentence);
  });

  it('does not take a fault of our own for a lost connection', () => {
    expect(describeError(new TypeError("Cannot read properties of undefined (reading 'text')"))).toBe(
      "Cannot read properties of undefined (reading 'text')",
    );
    expect(describeError(new TypeError('Load failed'))).toBe('Load failed');
  });

  it.each([
    ['an empty message', new Error(''), 'Unknown error.'],
    ['not an error at all', undefined, 'Unknown error.'],
  ])('%s', (_name, failure, message) => {
    expect(describeError(failure)).toBe(message);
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

describe('a broken answer stream', () => {
  // The SDK's message stream hands on a failure of the body or of its parser wrapped in its own error.
  const wrapped = (cause: Error) => Object.assign(new AnthropicError(cause.message), { cause });
  const unterminated = () => new SyntaxError('JSON Parse error: Unterminated string');

  it.each([
    ['a stream that went silent', wrapped(new StreamStalled()), 'The answer stopped arriving — try again.'],
    ['a silent stream inside a dropped connection', new APIConnectionError({ cause: new StreamStalled() }), 'The answer stopped arriving — try again.'],
    ['an event that is not JSON', asDamagedAnswer(wrapped(unterminated())), 'The answer arrived damaged — try again.'],
    ['an error event, which is no damage', asDamagedAnswer(streamFailure('Overloaded')), /Overloaded/],
    ['a lost connection, which is no damage', asDamagedAnswer(wrapped(new TransportFailure())), NO_CONNECTION],
  ])('%s', (_name, failure, message) => {
    expect(describeError(failure)).toMatch(message);
  });
});
