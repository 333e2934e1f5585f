import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeAnthropic, jsonMessage } from '../../test/fakes/anthropic';
import { detectContent, parseDetection } from './captureAnalysis';

describe('parseDetection', () => {
  it.each([
    ['a capitalised type and a watch address', 'TYPE: Video\nURL: https://www.youtube.com/watch?v=abc123', 'video', 'https://www.youtube.com/watch?v=abc123'],
    ['a type word outside the seven', 'TYPE: table\nURL: NONE', 'other', null],
    ['no TYPE line', 'URL: https://a.test/x', 'other', 'https://a.test/x'],
    ['URL NONE but an address elsewhere', 'TYPE: article\nURL: none\nSeen at HTTPS://Docs.test/page.', 'article', 'HTTPS://Docs.test/page.'],
    ['an address followed by ) or a quote', 'type:link url: (see https://x.test/a_b)"', 'link', 'https://x.test/a_b'],
    ['an address cut at a single quote and >', "TYPE: chat\nURL: <http://m.test/t'1>", 'chat', 'http://m.test/t'],
    ['a URL label followed by a line break', 'TYPE:   code\nURL:\n  https://git.test/r next', 'code', 'https://git.test/r'],
    ['a URL line without an address', 'TYPE: chart\nURL: the address bar is hidden', 'chart', null],
  ])('%s', (_name, reply, contentType, url) => {
    expect(parseDetection(reply)).toEqual({ contentType, url });
  });
});

describe('detectContent', () => {
  let fake: FakeAnthropic;
  beforeEach(async () => {
    fake = await new FakeAnthropic().start();
  });
  afterEach(async () => {
    await fake.close();
  });

  it('sends one fixed request with the image and the seven-line prompt, and reads all text blocks', async () => {
    fake.enqueue(jsonMessage(['TYPE: article', 'URL: https://blog.test/post'], 'claude-sonnet-4-6'));
    const result = await detectContent('/9j/IMG', new AbortController().signal, {
      access: { mode: 'backend', authToken: 'tok', baseURL: fake.baseUrl },
    });
    expect(result).toEqual({ contentType: 'article', url: 'https://blog.test/post' });
    const req = fake.requests[0]!;
    expect(req.headers.authorization).toBe('Bearer tok');
    expect(req.body).toEqual({
      model: 'claude-sonnet-4-6',
      max_tokens: 120,
      messages: [
        {
          role: 'user',
          content: [
            { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: '/9j/IMG' } },
            { type: 'text', text: expect.any(String) },
          ],
        },
      ],
    });
    const prompt = (req.body.messages as { content: { text?: string }[] }[])[0]!.content[1]!.text!;
    const lines = prompt.split('\n');
    expect(lines).toHaveLength(7);
    expect(lines[0]).toBe('Classify this screenshot and extract any URL. Reply with EXACTLY two lines, nothing else:');
    expect(lines[3]).toBe('');
    expect(lines[4]).toContain('output the full https://www.youtube.com/watch?v=<id> link.');
    expect(lines[5]).toBe('');
    expect(prompt.endsWith('other = anything else.')).toBe(true);
  });

  it('sends nothing without AI access', async () => {
    await expect(detectContent('x', new AbortController().signal, { access: { mode: 'none' } })).rejects.toThrow();
    expect(fake.requests).toHaveLength(0);
  });
});
