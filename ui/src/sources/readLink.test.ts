import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { loadApiKeys } from '../account/apiKeys';
import { loadSession } from '../account/session';
import { readLink } from './readLink';
import { installHostHttp, refusalText, type HostHttpLog } from '../../test/fakes/hostHttp';
import { jsonReply, type Reply } from '../../test/fakes/recordingServer';
import { startSupadataFake, supadataText, type SupadataFake } from '../../test/fakes/supadata';
import { markdown, startJinaFake, type JinaFake } from '../../test/fakes/jina';
import { html, NOT_FOUND_TEXT, startPageServer, type PageServerFake } from '../../test/fakes/pageServer';
import { startBackendTranscriptFake, type BackendTranscriptFake } from '../../test/fakes/backendTranscript';

const SUPADATA_KEY = 'sd-test-key';
const TOKEN = 'session-token-1';
const VIDEO = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

let supadata: SupadataFake;
let jina: JinaFake;
let site: PageServerFake;
let backend: BackendTranscriptFake;
let bridge: FakeBridge;
let host: HostHttpLog;

beforeAll(async () => {
  [supadata, jina, site, backend] = await Promise.all([
    startSupadataFake(SUPADATA_KEY),
    startJinaFake(),
    startPageServer(),
    startBackendTranscriptFake(TOKEN),
  ]);
});

afterAll(async () => {
  await Promise.all([supadata, jina, site, backend].map((fake) => fake.close()));
});

beforeEach(() => {
  for (const fake of [supadata, jina, site, backend]) fake.requests.length = 0;
  supadata.videos.clear();
  jina.pages.clear();
  site.pages.clear();
  backend.videos.clear();
  bridge = installFakeBridge();
  host = installHostHttp(bridge);
  window.__TOLVA_CONFIG__ = {
    supadataBaseUrl: supadata.baseUrl,
    jinaBaseUrl: jina.baseUrl,
    backendBaseUrl: backend.baseUrl,
  };
});

afterEach(() => {
  bridge.uninstall();
  delete window.__TOLVA_CONFIG__;
});

/** Loads a Supadata key and a session (null: none) the way start-up does. */
async function account(supadataKey: string, token: string | null): Promise<void> {
  const secrets: Record<string, string> = { supadataApiKey: supadataKey };
  if (token !== null) secrets.tolvaSession = JSON.stringify({ token, email: 'a@b.c' });
  bridge.handle('get_secret', ({ name }) => secrets[name] ?? null);
  await loadApiKeys();
  await loadSession();
}

async function outcome(address: string, timeoutMs?: number): Promise<{ text: string } | { error: string }> {
  try {
    return { text: await readLink(address, { timeoutMs }) };
  } catch (e) {
    return { error: e instanceof Error ? e.message : `not an Error: ${String(e)}` };
  }
}

async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(condition()).toBe(true);
}

const LONG_BODY = 'x'.repeat(150) + 'ЖЖЖЖЖЖЖЖЖЖ' + 'TAIL-NOT-SHOWN';

describe('choosing the path', () => {
  const cases: [address: string, transcript: boolean][] = [
    ['https://youtube.com/watch?v=1', true],
    ['https://www.youtube.com/watch?v=1', true],
    ['https://m.youtube.com/watch?v=1', true],
    ['https://music.youtube.com/watch?v=1', true],
    ['https://youtu.be/abc', true],
    ['https://WWW.YouTube.COM/watch?v=1', true],
    ['https://gaming.youtube.com/watch?v=1', false],
    ['https://www.youtu.be/abc', false],
    ['https://youtube.com.example.org/watch?v=1', false],
    ['youtube.com/watch?v=1', false],
  ];

  it.each(cases)('%s → transcript: %s', async (address, transcript) => {
    await account(SUPADATA_KEY, null);
    supadata.videos.set(address, supadataText('the video'));
    jina.pages.set(address, markdown('the article'));
    expect(await outcome(address)).toEqual({ text: transcript ? 'the video' : 'the article' });
    expect(supadata.requests).toHaveLength(transcript ? 1 : 0);
    expect(jina.requests).toHaveLength(transcript ? 0 : 1);
  });
});

describe('Supadata with the user key', () => {
  const segments = (...texts: (string | null)[]): Reply =>
    jsonReply(200, { content: texts.map((text, offset) => (text === null ? { offset } : { text, offset })) });
  const plain = (status: number, body: string): Reply => ({ status, body });

  const cases: [label: string, reply: Reply, expected: { text: string } | { error: string }][] = [
    ['content as text', supadataText(' Never gonna give you up '), { text: ' Never gonna give you up ' }],
    ['content as two segments', segments('a', 'b'), { text: 'a b' }],
    ['a segment without text counts as empty', segments(' a', null, 'b '), { text: 'a  b' }],
    ['blank content falls to transcript', jsonReply(200, { content: '  ', transcript: 'from transcript' }), { text: 'from transcript' }],
    ['not JSON: the body trimmed', plain(200, '  raw words\n'), { text: 'raw words' }],
    ['blank body', plain(200, ' \n '), { error: 'This video has no captions to summarize (Supadata returned an empty transcript).' }],
    ...[206, 404, 422].map((status): [string, Reply, { error: string }] => [
      `status ${status}`,
      plain(status, '{}'),
      { error: 'This video has no captions to summarize (Supadata found no transcript).' },
    ]),
    ['status 403', plain(403, '{}'), { error: 'Supadata API key is wrong or invalid — check it in Settings.' }],
    ['status 429', plain(429, '{}'), { error: 'Supadata limit reached (100 videos/mo on the free tier) — try again later.' }],
    ['status 500 with a long body', plain(500, LONG_BODY), { error: `Supadata 500: ${'x'.repeat(150)}ЖЖЖЖЖЖЖЖЖЖ` }],
    ['status 302 without a target', plain(302, 'moved'), { error: 'Supadata 302: moved' }],
    ['connection dropped', 'drop', { error: "Couldn't reach Supadata — check your connection." }],
  ];

  it.each(cases)('%s', async (_label, reply, expected) => {
    await account(SUPADATA_KEY, TOKEN); // the key wins over the session
    supadata.videos.set(VIDEO, reply);
    expect(await outcome(VIDEO)).toEqual(expected);
    expect(backend.requests).toHaveLength(0);
  });

  it('sends the whole address percent-encoded, with the key, through the host', async () => {
    const address = "https://youtu.be/dQw4w9WgXcQ?si=a b&t=1!*'()~";
    await account(SUPADATA_KEY, null);
    supadata.videos.set(address, supadataText('ok'));
    expect(await outcome(address)).toEqual({ text: 'ok' });
    const expectedUrl = `${supadata.baseUrl}/v1/transcript?text=true&url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ%3Fsi%3Da%20b%26t%3D1!*'()~`;
    expect(bridge.callsTo('http_fetch')).toEqual([
      expect.objectContaining({ method: 'GET', url: expectedUrl, headers: [['x-api-key', SUPADATA_KEY]], body: null }),
    ]);
    expect(supadata.requests[0]?.headers['x-api-key']).toBe(SUPADATA_KEY);
  });

  it('a key Supadata refuses (401 on the wire) asks to check the key', async () => {
    await account('sd-wrong', null);
    expect(await outcome(VIDEO)).toEqual({ error: 'Supadata API key is wrong or invalid — check it in Settings.' });
    expect(supadata.requests).toHaveLength(1);
  });
});

describe('backend transcript with the session', () => {
  const cases: [label: string, reply: Reply, expected: { text: string } | { error: string }][] = [
    ['text as it is', jsonReply(200, { text: '  spoken words ' }), { text: '  spoken words ' }],
    ['blank text', jsonReply(200, { text: ' \n' }), { error: 'This video has no captions to summarize.' }],
    ['no text', jsonReply(200, { lang: 'en' }), { error: 'This video has no captions to summarize.' }],
    ['not JSON', { status: 200, body: 'spoken words' }, { error: 'This video has no captions to summarize.' }],
    ['error text passed through', jsonReply(403, { error: 'Transcripts need a paid plan.' }), { error: 'Transcripts need a paid plan.' }],
    ['401 with an error text', jsonReply(401, { error: 'Token revoked.' }), { error: 'Token revoked.' }],
    ['empty error text', jsonReply(500, { error: '' }), { error: "Couldn't fetch the transcript — try again later." }],
    ['failure not JSON', { status: 502, body: '<html>Bad gateway</html>' }, { error: "Couldn't fetch the transcript — try again later." }],
    ['connection dropped', 'drop', { error: "Couldn't reach the server — check your connection." }],
  ];

  it.each(cases)('%s', async (_label, reply, expected) => {
    await account('', TOKEN);
    backend.videos.set(VIDEO, reply);
    expect(await outcome(VIDEO)).toEqual(expected);
    expect(bridge.callsTo('http_fetch')).toHaveLength(0);
    expect(supadata.requests).toHaveLength(0);
  });

  it('sends the bearer token and the encoded address', async () => {
    await account('', TOKEN);
    backend.videos.set('https://youtu.be/x?t=1&a=b', jsonReply(200, { text: 'ok' }));
    expect(await outcome('https://youtu.be/x?t=1&a=b')).toEqual({ text: 'ok' });
    expect(backend.requests.map((r) => [r.method, r.target, r.headers.authorization])).toEqual([
      ['GET', '/v1/youtube-transcript?url=https%3A%2F%2Fyoutu.be%2Fx%3Ft%3D1%26a%3Db', `Bearer ${TOKEN}`],
    ]);
  });

  it('a session the backend no longer accepts reads "Session expired"', async () => {
    await account('', 'stale-token');
    expect(await outcome(VIDEO)).toEqual({ error: 'Session expired — sign in again.' });
  });
});

describe('without a key or a session', () => {
  it('a video needs an account and nothing is sent', async () => {
    await account('', null);
    expect(await outcome(VIDEO)).toEqual({
      error: 'Summarizing YouTube needs an account — sign in to Tolva, or add your own Supadata key in Settings.',
    });
    expect(bridge.callsTo('http_fetch')).toHaveLength(0);
    expect(backend.requests).toHaveLength(0);
  });

  it('an article is still read', async () => {
    await account('', null);
    jina.pages.set('https://example.org/post', markdown('# Post'));
    expect(await outcome('https://example.org/post')).toEqual({ text: '# Post' });
  });
});

const ARTICLE_PAGE = `<!doctype html><html><head><title>Field Notes on Otters</title></head><body>
<nav><a href="/">Home</a> <a href="/shop">Shop menu entry</a></nav>
<article><h1>Field Notes on Otters</h1>
${Array.from({ length: 6 }, (_, i) => `<p>Paragraph ${i}: sea otters spend most of their lives in the water, resting, grooming and diving for urchins, clams and crabs along rocky coasts.</p>`).join('\n')}
</article>
<footer>Copyright footer text</footer></body></html>`;

describe('articles', () => {
  type Expected = { text: string } | { error: string } | { contains: string; lacks?: string };
  const cases: [label: string, jinaReply: Reply | null, page: Reply | null, expected: Expected, pageLoads: number][] = [
    ['Jina Markdown, its white space runs collapsed', markdown('\n# Otters\n\n \n\n\nText.      More   text.  \n'), null, { text: '# Otters\n\nText. More text.' }, 0],
    ['Jina 429 does not fall back', { status: 429, body: 'rate limited' }, html(ARTICLE_PAGE), { error: 'Reading articles too often (Jina Reader limit) — wait a minute.' }, 0],
    ['Jina 503 falls back to the page', { status: 503, body: 'down' }, html(ARTICLE_PAGE), { contains: 'Field Notes on Otters\n\n', lacks: 'Copyright footer text' }, 1],
    ['Jina blank body falls back', markdown('  \n'), html(ARTICLE_PAGE), { contains: 'Paragraph 5: sea otters' }, 1],
    ['Jina unreachable falls back', 'drop', html(ARTICLE_PAGE), { contains: 'Paragraph 0: sea otters' }, 1],
    ['a 404 page gives its readable text', null, null, { contains: NOT_FOUND_TEXT }, 1],
    ['a body of white space', null, html('<html><body>  \n\t  </body></html>'), { error: 'No readable text found on the page.' }, 1],
    ['an empty reply', null, html(''), { error: 'No readable text found on the page.' }, 1],
    [
      'no article: the body text, white space collapsed',
      null,
      html('<html><body><form>\n  <button>Subscribe\n\n   now</button>\n  <button>Later</button>\n</form></body></html>'),
      { text: 'Subscribe now Later' },
      1,
    ],
    ['page unreachable', null, 'drop', { error: "Couldn't load the page — check the link and your connection." }, 1],
  ];

  it.each(cases)('%s', async (_label, jinaReply, page, expected, pageLoads) => {
    await account('', null);
    const address = `${site.baseUrl}/story?id=7`;
    if (jinaReply) jina.pages.set(address, jinaReply);
    if (page) site.pages.set('/story?id=7', page);
    const result = await outcome(address);
    if ('contains' in expected) {
      expect(result).toEqual({ text: expect.stringContaining(expected.contains) });
      if ('text' in result) {
        expect(result.text).toBe(result.text.trim());
        if (expected.lacks) expect(result.text).not.toContain(expected.lacks);
      }
    } else {
      expect(result).toEqual(expected);
    }
    expect(jina.requests.map((r) => [r.target, r.headers['x-return-format']])).toEqual([[`/${address}`, 'markdown']]);
    expect(site.requests).toHaveLength(pageLoads);
    for (const r of site.requests) expect([r.target, r.headers['accept-language']]).toEqual(['/story?id=7', 'ru,en;q=0.8']);
  });

  it('a text that is not an address goes to Jina Reader as given', async () => {
    await account('', null);
    // The fake host's URL parser escapes the blank on the wire; the reader must not.
    jina.pages.set('example.com/otter%20guide?a=1&b=x', markdown('guide text'));
    expect(await outcome('example.com/otter guide?a=1&b=x')).toEqual({ text: 'guide text' });
    expect(bridge.callsTo('http_fetch')[0]?.url).toBe(`${jina.baseUrl}/example.com/otter guide?a=1&b=x`);
  });

  it('a plain-http address Jina cannot serve is refused by the host for the direct load', async () => {
    await account('', null);
    const address = `http://127.0.0.1:${new URL(site.baseUrl).port}/story`;
    site.pages.set('/story', html(ARTICLE_PAGE));
    expect(await outcome(address)).toEqual({ error: "Couldn't load the page — check the link and your connection." });
    expect(host.refused).toEqual([{ url: address, error: refusalText(address) }]);
    expect(site.requests).toHaveLength(0);
  });
});

describe('a page the model asked for', () => {
  const read = async (address: string) => {
    try {
      return { text: await readLink(address, { publicOnly: true }) };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  };

  it('is never loaded from this computer: the host refusal is the failure', async () => {
    await account('', null);
    const address = `${site.baseUrl}/story`;
    jina.pages.set(address, { status: 503, body: 'down' });
    site.pages.set('/story', html(ARTICLE_PAGE));
    expect(await read(address)).toEqual({
      error: 'This address is on this computer or its local network, which the assistant may not reach.',
    });
    expect(host.refusedLocal).toEqual([address]);
    expect(site.requests).toHaveLength(0);
    // Jina Reader, a service of the user's setup, is asked as for any other link.
    expect(bridge.callsTo('http_fetch').map((c) => [c.url, c.publicOnly])).toEqual([
      [`${jina.baseUrl}/${address}`, false],
      [address, true],
    ]);
  });

  it('still comes through Jina Reader, which reads it from its own side', async () => {
    await account('', null);
    jina.pages.set('https://example.org/post', markdown('# Post'));
    expect(await read('https://example.org/post')).toEqual({ text: '# Post' });
  });

  it('a plain-http address keeps its own failure', async () => {
    await account('', null);
    expect(await read('http://example.org/post')).toEqual({
      error: "Couldn't load the page — check the link and your connection.",
    });
  });
});

describe('time-out and cancellation', () => {
  it.each([
    ['Supadata', SUPADATA_KEY, null, "Couldn't reach Supadata — check your connection."],
    ['the backend', '', TOKEN, "Couldn't reach the server — check your connection."],
  ])('%s never answering counts as unreachable', async (_label, key, token, message) => {
    await account(key, token);
    supadata.videos.set(VIDEO, 'hang');
    backend.videos.set(VIDEO, 'hang');
    const started = performance.now();
    expect(await outcome(VIDEO, 150)).toEqual({ error: message });
    expect(performance.now() - started).toBeLessThan(3000);
  });

  it('Jina Reader never answering falls back to the page, each request with its own time', async () => {
    await account('', null);
    const address = `${site.baseUrl}/slow`;
    jina.pages.set(address, 'hang');
    site.pages.set('/slow', html(ARTICLE_PAGE));
    const result = await outcome(address, 300);
    expect(result).toEqual({ text: expect.stringContaining('Paragraph 3: sea otters') });
    // The host was told to drop the timed-out request.
    expect(bridge.callsTo('http_cancel')).toHaveLength(1);
  });

  it('cancelling stops a read under way with the cancellation error and loads nothing more', async () => {
    await account('', null);
    const address = `${site.baseUrl}/story`;
    jina.pages.set(address, 'hang');
    site.pages.set('/story', html(ARTICLE_PAGE));
    const controller = new AbortController();
    const read = readLink(address, { signal: controller.signal });
    await until(() => jina.requests.length === 1);
    controller.abort();
    await expect(read).rejects.toMatchObject({ name: 'AbortError', message: 'Request cancelled' });
    expect(bridge.callsTo('http_cancel')).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 50));
    expect(site.requests).toHaveLength(0);
  });

  it('cancelling a backend transcript read rejects at once', async () => {
    await account('', TOKEN);
    backend.videos.set(VIDEO, 'hang');
    const controller = new AbortController();
    const read = readLink(VIDEO, { signal: controller.signal });
    await until(() => backend.requests.length === 1);
    controller.abort();
    await expect(read).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('an already cancelled read sends nothing', async () => {
    await account(SUPADATA_KEY, null);
    const controller = new AbortController();
    controller.abort();
    await expect(readLink(VIDEO, { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(bridge.callsTo('http_fetch')).toHaveLength(0);
  });
});
