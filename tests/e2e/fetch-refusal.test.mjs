// The model's page fetches reach the public internet only: a fetch_url call for a page on
// this computer comes back to the model as a failed fetch and the page is never asked
// for, while a link the user typed on the same server is read. TOLVA_ALLOW_LOCAL_FETCH,
// the test-only switch, lets such fetches reach a fake site on 127.0.0.1.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { createTestCA, replyNoAnswer, startFake, startMessagesFake, streamSse } from './lib/fakes.mjs';
import { click, find, forgetAccount, type, useAnthropicKey, waitGone } from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-fetch';
const REFUSED = 'This address is on this computer or its local network, which the assistant may not reach.';
const SECRET_LINE = 'Router admin: the Wi-Fi password is hunter2.';
const ARTICLE_LINE = 'The harbour ledger counted 4,812 ships in 1921, more than any year before or since.';

const page = (title, line) => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body><article><h1>${title}</h1>
${Array.from({ length: 5 }, () => `<p>${line} The keeper wrote every passing ship into a ledger bound in green cloth.</p>`).join('\n')}
</article></body></html>`;

/** Server-sent events of one streamed message: a text block and/or one tool_use block. */
function messageEvents({ text, toolUse }) {
  const events = [
    {
      event: 'message_start',
      data: {
        type: 'message_start',
        message: {
          id: 'msg_fetch', type: 'message', role: 'assistant', content: [], model: 'claude-test',
          stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 },
        },
      },
    },
  ];
  let index = 0;
  if (text) {
    events.push(
      { event: 'content_block_start', data: { type: 'content_block_start', index, content_block: { type: 'text', text: '' } } },
      { event: 'content_block_delta', data: { type: 'content_block_delta', index, delta: { type: 'text_delta', text } } },
      { event: 'content_block_stop', data: { type: 'content_block_stop', index } },
    );
    index += 1;
  }
  if (toolUse) {
    events.push(
      {
        event: 'content_block_start',
        data: { type: 'content_block_start', index, content_block: { type: 'tool_use', id: toolUse.id, name: 'fetch_url', input: {} } },
      },
      {
        event: 'content_block_delta',
        data: { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify(toolUse.input) } },
      },
      { event: 'content_block_stop', data: { type: 'content_block_stop', index } },
    );
  }
  events.push(
    {
      event: 'message_delta',
      data: { type: 'message_delta', delta: { stop_reason: toolUse ? 'tool_use' : 'end_turn', stop_sequence: null }, usage: { output_tokens: 5 } },
    },
    { event: 'message_stop', data: { type: 'message_stop' } },
  );
  return events;
}

/**
 * A local site with an article (the user's link) and a private page (the model's fetch);
 * Jina Reader unavailable, so pages are loaded directly; an Anthropic fake whose first
 * answer asks for the private page and whose second answers.
 */
async function startWorld() {
  const tls = await createTestCA();
  const site = await startFake({
    https: true,
    tls,
    routes: {
      'GET /article': (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(page('The Lighthouse Ledger', ARTICLE_LINE));
      },
      'GET /admin': (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(page('Router settings', SECRET_LINE));
      },
    },
  });
  const jina = await startFake({ https: true, tls });
  for (const path of ['/article', '/admin']) {
    jina.route(`GET /${site.url}${path}`, (req, res) => {
      res.writeHead(503);
      res.end('unavailable');
    });
  }
  const privateUrl = `${site.url}/admin`;
  const answers = [
    { text: 'Let me look that up. ', toolUse: { id: 'toolu_local', input: { url: privateUrl, reason: 'router' } } },
    { text: 'Here is the summary.' },
  ];
  const anthropic = await startMessagesFake({
    title: () => 'Ledger',
    stream: (res) => {
      const next = answers.shift();
      return next ? streamSse(res, messageEvents(next), { delayMs: 5 }) : replyNoAnswer(res);
    },
  });
  const streamed = anthropic.streamed;
  return { tls, site, jina, anthropic, streamed, privateUrl, close: () => Promise.all([site, jina, anthropic].map((f) => f.close())) };
}

const linkField = { field: 'Paste a link to an article or video — Zenlark pulls in the text' };

/** Types the article link, asks for a summary and waits for the answer; the tool result sent back. */
async function summarizeLink(app, world) {
  await type(app, linkField, `${world.site.url}/article`);
  await click(app, { button: 'Summarize' });
  // The answer's text runs on across the tool round.
  await find(app, { text: 'Let me look that up. Here is the summary.' }, 30000);
  await waitGone(app, { text: 'typing…' }, 15000);
  const requests = world.streamed();
  assert.equal(requests.length, 2, 'the tool round did not end in one more request');
  const last = requests[1].messages.at(-1);
  assert.equal(last.role, 'user');
  const [result] = last.content;
  assert.equal(result.type, 'tool_result');
  assert.equal(result.tool_use_id, 'toolu_local');
  // The user's own link on the same local server was read and sent.
  assert.ok(JSON.stringify(requests[0].messages[0]).includes(ARTICLE_LINE), 'the typed link was not read');
  return result.content;
}

async function startWithKey(world, extraEnv) {
  const app = await startApp({
    env: {
      TOLVA_ANTHROPIC_BASE_URL: world.anthropic.url,
      TOLVA_JINA_BASE_URL: world.jina.url,
      SSL_CERT_FILE: world.tls.caFile,
      ...extraEnv,
    },
  });
  await forgetAccount(app);
  await useAnthropicKey(app, KEY);
  return app;
}

describe('a page the model asks for on this computer', { timeout: 150000 }, () => {
  let app, world;

  before(async () => {
    // The switch is off unless a test turns it on.
    delete process.env.TOLVA_ALLOW_LOCAL_FETCH;
    world = await startWorld();
    app = await startWithKey(world, {});
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await world?.close();
  });

  test('comes back to the model as a failed fetch and is never requested', async () => {
    const result = await summarizeLink(app, world);
    assert.equal(result, `[Couldn't load ${world.privateUrl}: ${REFUSED}]`);
    assert.ok(!world.site.requests.some((r) => r.path === '/admin'), 'the private page was requested');
    assert.ok(world.site.requests.some((r) => r.path === '/article'), 'the typed link was not loaded');
    // Jina Reader, a configured service, was still asked for it.
    assert.ok(world.jina.requests.some((r) => r.path === `/${world.privateUrl}`));
  });
});

describe('with TOLVA_ALLOW_LOCAL_FETCH naming the fakes’ address', { timeout: 150000 }, () => {
  let app, world;

  before(async () => {
    world = await startWorld();
    app = await startWithKey(world, { TOLVA_ALLOW_LOCAL_FETCH: '127.0.0.1' });
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await world?.close();
  });

  test('the model’s fetch reaches the fake site', async () => {
    const result = await summarizeLink(app, world);
    assert.ok(result.includes(SECRET_LINE), result.slice(0, 300));
    assert.ok(world.site.requests.some((r) => r.path === '/admin'));
  });
});
