import type { MessageParam } from '@anthropic-ai/sdk/resources/messages';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServiceAccess } from '../account/access';
import {
  FakeAnthropic,
  httpError,
  streamOf,
  streamWithError,
  type BlockScript,
} from '../../test/fakes/anthropic';
import {
  prepareMessages,
  runConversationTurn,
  shortForm,
  type ConversationTurnInput,
  type Source,
} from './conversationTurn';
import { describeError, isCancellation } from './errors';
import { actionSystemPrompt, generalSystemPrompt } from './systemPrompts';

let fake: FakeAnthropic;
beforeEach(async () => {
  fake = await new FakeAnthropic().start();
});
afterEach(async () => {
  await fake.close();
});

const IMAGE = {
  type: 'image',
  source: { type: 'base64', media_type: 'image/jpeg', data: '/9j/AAAA' },
} as const;
const MARK = { cache_control: { type: 'ephemeral' } } as const;
const SUMMARIZE_INSTRUCTION =
  'Make a structured summary of this content with the key points. Use headings and bulleted lists.';
const LINK_TEXT = 'Content of the link https://example.com/post:\n\nArticle body.';

const byok = (): ServiceAccess => ({ mode: 'byok', apiKey: 'sk-wire' });
const backend = (): ServiceAccess => ({ mode: 'backend', authToken: 'tok-wire', baseURL: fake.baseUrl });

function turn(overrides: Partial<ConversationTurnInput> & { access?: ServiceAccess }) {
  const { access, ...rest } = overrides;
  return runConversationTurn({
    messages: [{ role: 'user', content: 'question' }],
    systemPrompt: generalSystemPrompt('English'),
    model: 'claude-sonnet-4-6',
    signal: new AbortController().signal,
    webSearch: false,
    readLink: () => Promise.reject(new Error('no pages in this test')),
    target: { access: access ?? byok(), anthropicBaseUrl: fake.baseUrl },
    ...rest,
  });
}

const text = (...pieces: string[]): BlockScript => ({ type: 'text', pieces });
const fetchCall = (id: string, url: string, reason = ''): BlockScript => ({
  type: 'tool_use',
  id,
  name: 'fetch_url',
  input: reason ? { url, reason } : { url },
});
const toolNames = (body: Record<string, unknown>) =>
  body.tools === undefined ? undefined : (body.tools as { name: string }[]).map((t) => t.name);

describe('requests as sent', () => {
  const FETCH_TOOL_SHAPE = {
    name: 'fetch_url',
    description: expect.stringContaining('twitchtracker.com/<nick> or sullygnome.com/channel/<nick> for Twitch'),
    input_schema: {
      type: 'object',
      properties: {
        url: { type: 'string', description: 'Full https:// URL of the page to load' },
        reason: {
          type: 'string',
          description:
            'Briefly, what exactly you\'re looking for (for the UI indicator), e.g. "channel stats for the month"',
        },
      },
      required: ['url'],
    },
  };
  const WEB_SEARCH = { type: 'web_search_20250305', name: 'web_search', max_uses: 2 };
  const firstWithLink: MessageParam = {
    role: 'user',
    content: [IMAGE, { type: 'text', text: LINK_TEXT }, { type: 'text', text: SUMMARIZE_INSTRUCTION }],
  };
  const firstQuestion: MessageParam = {
    role: 'user',
    content: [IMAGE, { type: 'text', text: 'What is this?' }],
  };

  const cases = [
    {
      name: 'Summarize on a fresh capture with a link',
      system: actionSystemPrompt('Summarize prompt.', 'English'),
      webSearch: false,
      messages: [firstWithLink],
      sent: [
        {
          role: 'user',
          content: [IMAGE, { type: 'text', text: LINK_TEXT, ...MARK }, { type: 'text', text: SUMMARIZE_INSTRUCTION }],
        },
      ],
      tools: [FETCH_TOOL_SHAPE],
      maxTokens: 1500,
    },
    {
      name: 'a typed question on a fresh capture',
      system: generalSystemPrompt('English'),
      webSearch: false,
      messages: [firstQuestion],
      sent: [{ role: 'user', content: [{ ...IMAGE, ...MARK }, { type: 'text', text: 'What is this?' }] }],
      tools: [FETCH_TOOL_SHAPE],
      maxTokens: 1500,
    },
    {
      name: 'a follow-up question',
      system: generalSystemPrompt('English'),
      webSearch: false,
      messages: [firstQuestion, { role: 'assistant', content: 'A chart.' }, { role: 'user', content: 'Why?' }],
      sent: [
        { role: 'user', content: [{ ...IMAGE, ...MARK }, { type: 'text', text: 'What is this?' }] },
        { role: 'assistant', content: 'A chart.' },
        { role: 'user', content: 'Why?' },
      ],
      tools: [FETCH_TOOL_SHAPE],
      maxTokens: 1500,
    },
    {
      name: 'Research as the first action',
      system: actionSystemPrompt('Research prompt.', 'English'),
      webSearch: true,
      messages: [{ role: 'user', content: [IMAGE, { type: 'text', text: 'Research this.' }] }],
      sent: [{ role: 'user', content: [{ ...IMAGE, ...MARK }, { type: 'text', text: 'Research this.' }] }],
      tools: [FETCH_TOOL_SHAPE, WEB_SEARCH],
      maxTokens: 2500,
    },
    {
      name: 'a follow-up in a Research session',
      system: generalSystemPrompt('English'),
      webSearch: true,
      messages: [{ role: 'user', content: 'plain first' }, { role: 'assistant', content: 'a' }, { role: 'user', content: 'b' }],
      sent: [{ role: 'user', content: 'plain first' }, { role: 'assistant', content: 'a' }, { role: 'user', content: 'b' }],
      tools: [FETCH_TOOL_SHAPE, WEB_SEARCH],
      maxTokens: 2500,
    },
  ] as const;

  const modes = [
    { mode: 'byok', access: byok, auth: { 'x-api-key': 'sk-wire', authorization: undefined } },
    { mode: 'backend', access: backend, auth: { 'x-api-key': undefined, authorization: 'Bearer tok-wire' } },
  ] as const;

  it.each(cases.flatMap((c) => modes.map((m) => ({ ...c, ...m, label: `${c.name} (${m.mode})` }))))(
    '$label',
    async (c) => {
      fake.enqueue(streamOf([text('ok')]));
      const messages = c.messages.map((m) => structuredClone(m)) as MessageParam[];
      const before = structuredClone(messages);
      await turn({ messages, systemPrompt: c.system, webSearch: c.webSearch, access: c.access() });
      expect(fake.requests).toHaveLength(1);
      const req = fake.requests[0]!;
      expect(req.path).toBe('/v1/messages');
      expect(req.headers['x-api-key']).toBe(c.auth['x-api-key']);
      expect(req.headers.authorization).toBe(c.auth.authorization);
      expect(req.headers['anthropic-version']).toBe('2023-06-01');
      expect(req.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
      expect(req.body).toEqual({
        model: 'claude-sonnet-4-6',
        max_tokens: c.maxTokens,
        stream: true,
        system: [{ type: 'text', text: c.system, ...MARK }],
        messages: c.sent,
        tools: c.tools,
      });
      // The session's own history is never marked or changed.
      expect(messages).toEqual(before);
    },
  );

  it('an unknown model setting is sent as claude-sonnet-4-6', async () => {
    fake.enqueue(streamOf([text('ok')]));
    await turn({ model: 'claude-instant-1' });
    expect(fake.requests[0]!.body.model).toBe('claude-sonnet-4-6');
  });
});

describe('prepareMessages', () => {
  const u = (content: MessageParam['content']): MessageParam => ({ role: 'user', content });
  const a = (content: string): MessageParam => ({ role: 'assistant', content });
  const toolResult = u([{ type: 'tool_result', tool_use_id: 't', content: 'r' }]);
  const alternating = (n: number): MessageParam[] =>
    Array.from({ length: n }, (_, i) => (i % 2 === 0 ? u(`u${i}`) : a(`a${i}`)));
  const labels = (ms: MessageParam[]) => ms.map((m) => (typeof m.content === 'string' ? m.content : 'blocks'));

  it.each([
    { name: '8 messages are all sent', history: alternating(8), expected: labels(alternating(8)) },
    { name: '9 messages: first + last 7 (start moves past an assistant)', history: alternating(9), expected: ['u0', 'u2', 'a3', 'u4', 'a5', 'u6', 'a7', 'u8'] },
    { name: '10 messages: first + last 8', history: alternating(10), expected: ['u0', 'u2', 'a3', 'u4', 'a5', 'u6', 'a7', 'u8', 'a9'] },
    {
      name: 'the window never starts on a tool result',
      history: [u('u0'), a('a1'), u('u2'), a('a3'), toolResult, a('a5'), u('u6'), a('a7'), u('u8'), a('a9'), u('u10'), a('a11')],
      expected: ['u0', 'u6', 'a7', 'u8', 'a9', 'u10', 'a11'],
    },
    {
      name: 'all messages when the start runs off the end',
      history: [u('u0'), ...Array.from({ length: 9 }, (_, i) => a(`a${i}`))],
      expected: ['u0', ...Array.from({ length: 9 }, (_, i) => `a${i}`)],
    },
  ])('$name', ({ history, expected }) => {
    expect(labels(prepareMessages(history))).toEqual(expected);
  });

  it.each([
    { name: 'image + link text + instruction → link text', content: [IMAGE, { type: 'text', text: 'L' }, { type: 'text', text: 'I' }], marked: 1 },
    { name: 'image + instruction → image', content: [IMAGE, { type: 'text', text: 'I' }], marked: 0 },
    { name: 'link text + instruction → link text', content: [{ type: 'text', text: 'L' }, { type: 'text', text: 'I' }], marked: 0 },
    { name: 'instruction alone → nothing', content: [{ type: 'text', text: 'I' }], marked: -1 },
  ] as const)('cache mark: $name', ({ content, marked }) => {
    const [first] = prepareMessages([u(content as unknown as MessageParam['content'])]);
    const blocks = first!.content as { cache_control?: unknown }[];
    expect(blocks.map((b) => b.cache_control !== undefined)).toEqual(blocks.map((_, i) => i === marked));
  });

  it('a plain-string first message gets no mark', () => {
    expect(prepareMessages([u('just text')])).toEqual([u('just text')]);
  });
});

describe('a conversation turn', () => {
  it('streams text across blocks and rounds into one answer', async () => {
    fake.enqueue(
      streamOf([text('Let me ', 'check. '), fetchCall('toolu_1', 'https://www.twitchtracker.com/zen', 'followers')]),
      streamOf([text('Done', '.')]),
    );
    const deltas: [string, string][] = [];
    const fetched: [string, string][] = [];
    const sources: Source[][] = [];
    const readLink = vi.fn(async () => 'PAGE TEXT');
    const answer = await turn({
      readLink,
      onDelta: (p, all) => deltas.push([p, all]),
      onFetch: (url, reason) => fetched.push([url, reason]),
      onSources: (s) => sources.push(s),
    });
    expect(answer).toBe('Let me check. Done.');
    expect(deltas).toEqual([
      ['Let me ', 'Let me '],
      ['check. ', 'Let me check. '],
      ['Done', 'Let me check. Done'],
      ['.', 'Let me check. Done.'],
    ]);
    expect(fetched).toEqual([['https://www.twitchtracker.com/zen', 'followers']]);
    // The model's fetches may reach the public internet only.
    expect(readLink).toHaveBeenCalledWith('https://www.twitchtracker.com/zen', expect.any(AbortSignal), {
      publicOnly: true,
    });
    // A fetched page is a source even without web search.
    expect(sources).toEqual([[{ url: 'https://www.twitchtracker.com/zen', title: 'twitchtracker.com/zen' }]]);

    const second = fake.requests[1]!.body.messages as MessageParam[];
    expect(second.slice(1)).toEqual([
      {
        role: 'assistant',
        content: [
          { type: 'text', text: 'Let me check. ' },
          { type: 'tool_use', id: 'toolu_1', name: 'fetch_url', input: { url: 'https://www.twitchtracker.com/zen', reason: 'followers' } },
        ],
      },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_1', content: 'PAGE TEXT' }] },
    ]);
  });

  it('runs three fetches of one round in order, cutting each result at 18,000 characters', async () => {
    const urls = ['https://www.example.com/a', 'HTTP://Example.com/', 'example.org/bare'];
    fake.enqueue(
      streamOf([fetchCall('t1', urls[0]!), fetchCall('t2', ` ${urls[1]!} `), fetchCall('t3', urls[2]!)]),
      streamOf([text('answer')]),
    );
    const order: string[] = [];
    const sources: Source[][] = [];
    await turn({
      readLink: async (url) => {
        order.push(url);
        return url.padEnd(20_000, '#') + 'TAIL';
      },
      onSources: (s) => sources.push(s),
    });
    expect(order).toEqual(urls);
    const results = (fake.requests[1]!.body.messages as MessageParam[]).at(-1)!.content as {
      tool_use_id: string;
      content: string;
    }[];
    expect(results.map((r) => r.tool_use_id)).toEqual(['t1', 't2', 't3']);
    for (const r of results) {
      expect(r.content).toHaveLength(18_000);
      expect(r.content).not.toContain('TAIL');
    }
    // Only web addresses become sources.
    expect(sources[0]).toEqual([
      { url: urls[0], title: 'example.com/a' },
      { url: urls[1], title: 'example.com' },
    ]);
  });

  it('stops offering the fetch tool once five pages were fetched, and ends after that request', async () => {
    fake.enqueue(
      streamOf([fetchCall('a', 'https://p.test/1'), fetchCall('b', 'https://p.test/2'), fetchCall('c', 'https://p.test/3')]),
      streamOf([fetchCall('d', 'https://p.test/4'), fetchCall('e', 'https://p.test/5')]),
      streamOf([text('final'), fetchCall('f', 'https://p.test/6')]),
    );
    const readLink = vi.fn(async () => 'page');
    const answer = await turn({ readLink, webSearch: true });
    expect(answer).toBe('final');
    expect(readLink).toHaveBeenCalledTimes(5);
    expect(fake.requests.map((r) => toolNames(r.body))).toEqual([
      ['fetch_url', 'web_search'],
      ['fetch_url', 'web_search'],
      ['web_search'],
    ]);
  });

  it.each([
    ['one reply asking for eight pages', [8]],
    ['a second round asking for more than is left', [3, 4]],
  ])('fetches no more than five pages in a turn: %s', async (_label, rounds) => {
    let n = 0;
    const asked = rounds.map((count) => Array.from({ length: count }, () => `https://p.test/${++n}`));
    fake.enqueue(
      ...asked.map((urls) => streamOf(urls.map((url, i) => fetchCall(`${url}#${i}`, url)))),
      streamOf([text('done')]),
    );
    const readLink = vi.fn(async (url: string) => `page ${url}`);
    const fetched: string[] = [];
    await turn({ readLink, onFetch: (url) => fetched.push(url) });
    const all = asked.flat();
    expect(readLink.mock.calls.map(([url]) => url)).toEqual(all.slice(0, 5));
    expect(fetched).toEqual(all.slice(0, 5));
    // Every call still gets its result, the ones past the budget a failure.
    const results = fake.requests.slice(1).flatMap(
      (r) => (r.body.messages as MessageParam[]).at(-1)!.content as { tool_use_id: string; content: string }[],
    );
    const last = results.slice(-asked.at(-1)!.length);
    const lastUrls = asked.at(-1)!;
    expect(last.map((r) => r.content)).toEqual(
      lastUrls.map((url) =>
        all.indexOf(url) < 5
          ? `page ${url}`
          : `[Couldn't load ${url}: This answer already loaded 5 pages, the most it may.]`,
      ),
    );
    expect(toolNames(fake.requests.at(-1)!.body)).toBeUndefined();
  });

  it('sends no tools field when the budget is spent and web search is off', async () => {
    fake.enqueue(
      streamOf([1, 2, 3, 4, 5].map((i) => fetchCall(`t${i}`, `https://p.test/${i}`))),
      streamOf([text('done')]),
    );
    await turn({ readLink: async () => 'page' });
    expect(fake.requests).toHaveLength(2);
    expect(fake.requests[1]!.body).not.toHaveProperty('tools');
  });

  it('hands a failed fetch to the model as the bracketed failure text', async () => {
    fake.enqueue(streamOf([fetchCall('t1', 'https://down.test/x')]), streamOf([text('Answer without it.')]));
    const sources: Source[][] = [];
    const answer = await turn({
      readLink: () => Promise.reject(new Error('HTTP 502')),
      onSources: (s) => sources.push(s),
    });
    expect(answer).toBe('Answer without it.');
    const results = (fake.requests[1]!.body.messages as MessageParam[]).at(-1)!.content;
    expect(results).toEqual([
      { type: 'tool_result', tool_use_id: 't1', content: "[Couldn't load https://down.test/x: HTTP 502]" },
    ]);
    expect(sources).toEqual([[]]);
  });

  it('collects web search citations once per address, in order of first use', async () => {
    const A = 'https://www.news.test/story';
    const B = 'https://stats.test/';
    fake.enqueue(
      streamOf([
        { type: 'server_tool_use', id: 'srvtoolu_1', query: 'zen channel stats' },
        { type: 'web_search_tool_result', toolUseId: 'srvtoolu_1', results: [{ url: A, title: 'Story' }, { url: B, title: 'Stats' }] },
        { type: 'text', pieces: ['Fact one. '], citations: [{ url: A, title: '  The Story  ' }, { url: B, title: '   ' }] },
        { type: 'text', pieces: ['Fact two. '], citations: [{ url: A, title: 'Other title' }] },
        fetchCall('toolu_9', A),
      ]),
      streamOf([{ type: 'text', pieces: ['More.'], citations: [{ url: A, title: 'Again' }, { url: B, title: 'B' }] }]),
    );
    const searches: string[] = [];
    const sources: Source[][] = [];
    const answer = await turn({
      webSearch: true,
      readLink: async () => 'page',
      onSearch: (q) => searches.push(q),
      onSources: (s) => sources.push(s),
    });
    expect(answer).toBe('Fact one. Fact two. More.');
    // The search block opens with an empty input; its query is named once it has streamed in.
    expect(searches).toEqual(['', 'zen channel stats']);
    // The fetch of A retitles it in place; B keeps its place and short form.
    expect(sources).toEqual([[{ url: A, title: 'news.test/story' }, { url: B, title: 'stats.test' }]]);
    // The search blocks go back to the service unchanged.
    const echoed = (fake.requests[1]!.body.messages as MessageParam[])[1]!.content as { type: string }[];
    expect(echoed.map((b) => b.type)).toEqual(['server_tool_use', 'web_search_tool_result', 'text', 'text', 'tool_use']);
    expect(echoed[0]).toEqual({ type: 'server_tool_use', id: 'srvtoolu_1', name: 'web_search', input: { query: 'zen channel stats' } });
  });

  it('ignores citations and search notifications when web search is off', async () => {
    fake.enqueue(
      streamOf([
        { type: 'server_tool_use', id: 's1', query: 'q' },
        { type: 'text', pieces: ['x'], citations: [{ url: 'https://a.test/', title: 'A' }] },
      ]),
    );
    const onSearch = vi.fn();
    const sources: Source[][] = [];
    await turn({ onSearch, onSources: (s) => sources.push(s) });
    expect(onSearch).not.toHaveBeenCalled();
    expect(sources).toEqual([[]]);
  });
});

describe('a conversation turn that fails', () => {
  it('ends at an error event inside the stream, keeping the text already delivered', async () => {
    fake.enqueue(streamWithError(['Partial '], 'overloaded_error', 'Overloaded'), streamOf([text('never')]));
    const deltas: string[] = [];
    const onSources = vi.fn();
    const failure = await turn({ onDelta: (p) => deltas.push(p), onSources }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(describeError(failure)).toContain('Overloaded');
    expect(deltas).toEqual(['Partial ']);
    expect(onSources).not.toHaveBeenCalled();
    expect(fake.requests).toHaveLength(1);
  });

  it('retries a 429 once and then answers', async () => {
    fake.enqueue(httpError(429, 'rate_limit_error', 'Rate limited', { 'retry-after': '0.01' }), streamOf([text('fine')]));
    expect(await turn({})).toBe('fine');
    expect(fake.requests).toHaveLength(2);
    expect(fake.requests[1]!.body).toEqual(fake.requests[0]!.body);
  });

  it('fails after a 500 twice', async () => {
    fake.enqueue(httpError(500, 'api_error', 'Internal'), httpError(500, 'api_error', 'Internal'), streamOf([text('never')]));
    const failure = await turn({}).catch((e: unknown) => e);
    expect(fake.requests).toHaveLength(2);
    expect(describeError(failure)).toMatch(/^500 .*Internal/);
  });

  it('is cancelled mid-stream', async () => {
    fake.enqueue(streamOf([text('first words')], { hold: true }));
    const controller = new AbortController();
    const failure = await turn({ signal: controller.signal, onDelta: () => controller.abort() }).catch(
      (e: unknown) => e,
    );
    expect(isCancellation(failure)).toBe(true);
    expect(describeError(failure)).toBe('Request cancelled.');
  });

  it('lets a running fetch finish but fetches and sends nothing more after a cancellation', async () => {
    fake.enqueue(
      streamOf([fetchCall('t1', 'https://slow.test/1'), fetchCall('t2', 'https://slow.test/2'), fetchCall('t3', 'https://slow.test/3')]),
      streamOf([text('never')]),
    );
    const controller = new AbortController();
    const finished: string[] = [];
    const fetching: string[] = [];
    const failure = await turn({
      signal: controller.signal,
      onFetch: (url) => fetching.push(url),
      readLink: async (url, signal) => {
        controller.abort();
        expect(signal.aborted).toBe(false);
        finished.push(url);
        return 'page';
      },
    }).catch((e: unknown) => e);
    expect(finished).toEqual(['https://slow.test/1']);
    expect(fetching).toEqual(['https://slow.test/1']);
    expect(isCancellation(failure)).toBe(true);
    expect(fake.requests).toHaveLength(1);
  });

  it('makes no request without AI access', async () => {
    await expect(turn({ access: { mode: 'none' } })).rejects.toThrow(
      'Sign in or add your own Anthropic key in Settings.',
    );
    expect(fake.requests).toHaveLength(0);
  });
});

describe('shortForm', () => {
  it.each([
    ['https://www.example.com/', 'example.com'],
    ['https://www.example.com', 'example.com'],
    ['https://sub.example.com/a/b?q=1#x', 'sub.example.com/a/b'],
    ['http://wwwx.test/p', 'wwwx.test/p'],
    ['not an address', 'not an address'],
  ])('%s → %s', (address, short) => {
    expect(shortForm(address)).toBe(short);
  });
});
