import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeAnthropic, httpError, jsonMessage } from '../../test/fakes/anthropic';
import { cleanTitle, generateTitle } from './titles';

describe('cleanTitle', () => {
  it.each([
    ['curly quotes with a full stop inside', '“Budget Review Notes.”', 'Budget Review Notes'],
    ['a Title: label and a final full stop', 'Title: Quarterly Sales Chart.', 'Quarterly Sales Chart'],
    ['quotes are stripped before the label, so quotes after it stay', 'Title: “Rust Borrow Checker”.', '“Rust Borrow Checker”'],
    ['a Russian label with a dash', '  название — Разбор кода', 'Разбор кода'],
    ['a lower-case label with a hyphen', 'title-  Fix the build', 'Fix the build'],
    ['guillemets and single quotes', "«'Plan for May'»", 'Plan for May'],
    ['runs of white space and ideographic full stops', 'Weekly\n  team   sync。。', 'Weekly team sync'],
    ['a title word that is not a label', 'Titles of the week', 'Titles of the week'],
    ['only quotes and stops', '"..."', ''],
  ])('%s', (_name, reply, title) => {
    expect(cleanTitle(reply)).toBe(title);
  });

  it('cuts an 80-character reply to 60 and trims the end', () => {
    const reply = 'a'.repeat(59) + ' ' + 'b'.repeat(20);
    expect(cleanTitle(reply)).toBe('a'.repeat(59));
    expect(cleanTitle('c'.repeat(80))).toBe('c'.repeat(60));
  });
});

describe('generateTitle', () => {
  let fake: FakeAnthropic;
  beforeEach(async () => {
    fake = await new FakeAnthropic().start();
  });
  afterEach(async () => {
    await fake.close();
  });
  const target = () => ({ access: { mode: 'byok', apiKey: 'k' } as const, anthropicBaseUrl: fake.baseUrl });

  it('sends the short inputs with the title prompt to the small model', async () => {
    fake.enqueue(jsonMessage(['"Revenue', 'Chart Explained."']));
    const title = await generateTitle({
      firstUser: '  What   does\nthis chart show? ',
      firstAssistant: 'x'.repeat(700),
      signal: new AbortController().signal,
      target: target(),
    });
    expect(title).toBe('Revenue Chart Explained');
    expect(fake.requests[0]!.body).toEqual({
      model: 'claude-haiku-4-5',
      max_tokens: 24,
      messages: [
        {
          role: 'user',
          content:
            'Come up with a very short title (3–6 words) for this conversation in the language of the request. Only the title itself, no quotes, no trailing period, no prefixes like "Title:".\n\nRequest: What does this chart show?\n\nStart of the answer: ' +
            'x'.repeat(600),
        },
      ],
    });
  });

  it.each([
    ['both inputs blank', { firstUser: ' \n ', firstAssistant: '' }, [], 0],
    ['an empty reply', { firstUser: 'q', firstAssistant: 'a' }, [jsonMessage(['  ""  '])], 1],
  ])('gives no title for %s', async (_name, inputs, replies, requests) => {
    fake.enqueue(...replies);
    const title = await generateTitle({ ...inputs, signal: new AbortController().signal, target: target() });
    expect(title).toBeNull();
    expect(fake.requests).toHaveLength(requests);
  });

  it('fails on an HTTP error so the caller keeps its own title', async () => {
    fake.enqueue(httpError(400, 'invalid_request_error', 'bad'));
    await expect(
      generateTitle({ firstUser: 'q', firstAssistant: 'a', signal: new AbortController().signal, target: target() }),
    ).rejects.toThrow('bad');
  });
});
