// From something on screen (or a link) to an answer, in the real app: a capture made
// with a real drag and answered by Summarize, streamed, rendered, copied to the X
// clipboard and kept in history; a typed article link answered by TL;DR. Anthropic and
// the article's site are local fakes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { createTestCA, startFake } from './lib/fakes.mjs';
import * as x11 from './lib/x11.mjs';
import {
  click, clearField, exists, find, forgetAccount, gate, captureByDrag, startAnthropicFake, textOf, type, until,
  useAnthropicKey, waitGone, evalOn,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-journeys';

const ANSWER = [
  '## Quarterly figures',
  '',
  'Revenue grew in both quarters.',
  '',
  '| Quarter | Revenue |',
  '| --- | --- |',
  '| Q1 | 120 |',
  '| Q2 | 135 |',
  '',
  '```python',
  'def growth(a, b):',
  '    return (b - a) / a',
  '```',
].join('\n');
const TITLE = 'Quarterly revenue review';
// The session in History is saved after this, so its row may read "yesterday" only when
// midnight passed while the file ran.
const STARTED = new Date();

// Width and height from a JPEG's start-of-frame marker.
function jpegSize(base64) {
  const b = Buffer.from(base64, 'base64');
  for (let i = 2; i < b.length - 9; ) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    const length = b.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
    i += 2 + length;
  }
  return null;
}

// What the answers' Markdown became: tables and code blocks as the page draws them.
const RENDERED = `
const tables = [...document.querySelectorAll('table')].map((t) => ({
  head: [...t.querySelectorAll('thead th')].map((c) => c.textContent.trim()),
  rows: [...t.querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent.trim())),
}));
const blocks = [...document.querySelectorAll('pre')].map((pre) => {
  const code = pre.querySelector('code') ?? pre;
  const colours = new Set([...code.querySelectorAll('*')].map((el) => getComputedStyle(el).color));
  colours.add(getComputedStyle(code).color);
  return { text: code.textContent, colours: colours.size, frame: (pre.parentElement ?? pre).innerText };
});
return { tables, blocks };`;

// Texts shown outside buttons (a user's turn, not the action button of the same name).
const SHOWN_OUTSIDE_BUTTONS = `
const want = arguments[0];
return [...document.querySelectorAll('body *')].filter((el) =>
  !el.closest('button') && el.children.length === 0 && el.textContent.replace(/\\s+/g, ' ').trim() === want).length;`;

describe('a capture answered by Summarize', { timeout: 180000 }, () => {
  let app, anthropic;
  const held = gate();

  before(async () => {
    anthropic = await startAnthropicFake({
      // The stream stops after the heading and the first line, before the table.
      answers: [{ text: ANSWER, holdAfter: ANSWER.indexOf('|'), hold: held.promise }],
      title: TITLE,
    });
    app = await startApp({ env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    held.release();
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await anthropic?.close();
  });

  test('the answer streams in, renders a table and highlighted code, and lands on the clipboard', async () => {
    await captureByDrag(app, { x: 200, y: 300 }, { x: 520, y: 540 });
    await click(app, { button: 'Summarize' });

    // Part of the answer is on screen while the stream is held.
    await find(app, { text: 'Quarterly figures' });
    assert.ok(await exists(app, { text: 'typing…' }), 'the streaming card does not say typing…');
    assert.equal((await app.eval(RENDERED)).tables.length, 0, 'the table came before its text did');
    held.release();

    await until('the table', async () => (await app.eval(RENDERED)).tables.length === 1);
    await waitGone(app, { text: 'typing…' });
    const { tables, blocks } = await app.eval(RENDERED);
    assert.deepEqual(tables[0], { head: ['Quarter', 'Revenue'], rows: [['Q1', '120'], ['Q2', '135']] });
    assert.equal(blocks.length, 1);
    assert.equal(blocks[0].text.trim(), 'def growth(a, b):\n    return (b - a) / a');
    assert.ok(blocks[0].colours >= 2, 'the python block is not coloured');
    assert.match(blocks[0].frame, /\bPYTHON\b/, 'the block is not labelled with its language');

    // The finished answer is copied as its Markdown text, and the title bar says so.
    assert.equal(await until('the answer on the clipboard', async () => (await x11.readClipboard()) === ANSWER && ANSWER), ANSWER);
    await find(app, { text: 'Copied' });

    // One streamed request: the capture and Summarize's instruction, with its system prompt.
    const [request] = anthropic.streamed();
    assert.equal(anthropic.streamed().length, 1);
    const sent = anthropic.requests.find((r) => r.method === 'POST' && r.path === '/v1/messages' && r.json().stream === true);
    assert.equal(sent.headers['x-api-key'], KEY);
    assert.equal(request.model, 'claude-sonnet-4-6');
    assert.equal(request.max_tokens, 1500);
    assert.match(request.system[0].text, /^You are an expert at structuring information\./);
    assert.deepEqual(request.tools.map((t) => t.name), ['fetch_url']);
    assert.equal(request.messages.length, 1);
    const [image, instruction] = request.messages[0].content;
    assert.equal(image.type, 'image');
    assert.equal(image.source.media_type, 'image/jpeg');
    assert.deepEqual(jpegSize(image.source.data), { width: 320, height: 240 }, 'the dragged region is not what was sent');
    assert.deepEqual(instruction, {
      type: 'text',
      text: 'Make a structured summary of this content with the key points. Use headings and bulleted lists.',
    });
    assert.equal(await app.eval(SHOWN_OUTSIDE_BUTTONS, 'Summarize'), 1, 'the user turn does not read Summarize');
  });

  test('the session is listed in History and reopening it shows the conversation again', async () => {
    // The title comes back from its own request; the record is saved again with it.
    await anthropic.waitForRequest((r) => r.method === 'POST' && r.path === '/v1/messages' && r.json().model === 'claude-haiku-4-5');

    await click(app, { button: 'Clear' });
    await find(app, { text: 'Two ways to start' });
    assert.equal((await app.eval(RENDERED)).tables.length, 0);

    const panel = '[role="dialog"][aria-label="History"]';
    const row = { text: TITLE, within: panel };
    await until('the titled entry in History', async () => {
      await click(app, { button: 'History' });
      if (await find(app, row, 3000).catch(() => null)) return true;
      await click(app, { button: 'Close (Esc)', within: panel });
      return false;
    }, 20000);
    const rowText = await evalOn(app, row, `return arguments[0].closest('button').textContent.replace(/\\s+/g, ' ').trim()`);
    const day = STARTED.toDateString() === new Date().toDateString() ? 'today' : '(?:today|yesterday)';
    assert.match(rowText, new RegExp(`${day}, \\d\\d:\\d\\d [AP]M · 2 messages`));

    await click(app, row);
    await waitGone(app, { css: panel });
    await until('the reopened answer', async () => (await app.eval(RENDERED)).tables.length === 1);
    await find(app, { css: 'img[alt="captured"]' });
    assert.equal(await app.eval(SHOWN_OUTSIDE_BUTTONS, 'Summarize'), 1);
    assert.equal((await app.eval(RENDERED)).blocks[0].text.trim(), 'def growth(a, b):\n    return (b - a) / a');
    assert.equal(anthropic.streamed().length, 1, 'reopening sent a request');
  });
});

const ARTICLE_LINE = 'In 1921 alone the ledger counted 4,812 ships, more than any year before or since.';
const ARTICLE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>The Lighthouse Ledger</title></head>
<body>
<nav><a href="/">Home</a> · <a href="/about">About</a> · <a href="/archive">Archive</a></nav>
<article>
<h1>The Lighthouse Ledger</h1>
<p>For thirty years the keeper of the Skerry Light wrote down every ship that passed the rock, in a
ledger bound in green cloth that still sits in the harbour museum. The entries are short: a name,
a flag, the hour, and now and then a remark about the weather or the cargo.</p>
<p>${ARTICLE_LINE} The herring boom filled the sound with drifters, and the keeper added a second
column for the fishing fleet when the first one ran out of room.</p>
<p>Historians have used the ledger to date the arrival of steam trawlers in the north, the decline of
sail after the war, and the storms that closed the harbour for weeks at a time. Its last entry, in
a shakier hand, records a tanker on the night before the light was automated.</p>
<p>The museum has scanned every page, and volunteers are typing the entries into a public database
so that families can look up the boats their grandparents sailed on.</p>
</article>
<footer>© The Harbour Gazette</footer>
</body></html>`;

const TLDR = "The Skerry Light's ledger logged **4,812 ships** in 1921. It is now being typed up for the public.";

describe('a typed link answered by TL;DR', { timeout: 150000 }, () => {
  let app, anthropic, site, jina, articleUrl;

  before(async () => {
    const tls = await createTestCA();
    site = await startFake({
      https: true,
      tls,
      routes: {
        'GET /blank': (req, res) => {
          res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
          res.end('<!doctype html><html><head><title></title></head><body>  \n\t </body></html>');
        },
        'GET /ledger': (req, res) => {
          res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
          res.end(ARTICLE);
        },
      },
    });
    articleUrl = `${site.url}/ledger`;
    // Jina Reader is unavailable, so the page itself is loaded and its article extracted.
    jina = await startFake({ https: true, tls });
    jina.route(`GET /${articleUrl}`, (req, res) => {
      res.writeHead(503);
      res.end('unavailable');
    });
    anthropic = await startAnthropicFake({ answers: [TLDR], title: 'Skerry Light ledger' });
    app = await startApp({
      env: {
        TOLVA_ANTHROPIC_BASE_URL: anthropic.url,
        TOLVA_JINA_BASE_URL: jina.url,
        SSL_CERT_FILE: tls.caFile,
      },
    });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await Promise.all([anthropic, site, jina].map((f) => f?.close()));
  });

  const linkField = { field: 'Paste a link to an article or video — Zenlark pulls in the text' };

  test('a link that cannot be read shows why and leaves no turn behind', async () => {
    // A page with nothing to read (Jina Reader does not know it either).
    await type(app, linkField, `${site.url}/blank`);
    await click(app, { button: 'TL;DR' });
    await click(app, { button: '2–3 sentences' });
    await find(app, { text: 'No readable text found on the page.' }, 20000);
    assert.equal(await exists(app, { text: 'TL;DR → 2–3 sentences' }), false, 'the failed turn stayed');
    assert.equal(anthropic.streamed().length, 0, 'a request went out without its material');
    await clearField(app, linkField);
    await find(app, { text: 'Two ways to start' });
  });

  test('the answer comes from the article text and the chosen length', async () => {
    await type(app, linkField, articleUrl);
    assert.equal(await exists(app, { css: 'img[alt="captured"]' }), false);

    await click(app, { button: 'TL;DR' });
    await find(app, { text: 'How long should the TL;DR be?' });
    await click(app, { button: '2–3 sentences' });

    await find(app, { text: 'TL;DR → 2–3 sentences' });
    await until('the answer', async () => (await textOf(app, { text: '4,812 ships' })) === '4,812 ships', 20000);
    await waitGone(app, { text: 'typing…' });
    assert.equal(await evalOn(app, { text: '4,812 ships' }, 'return arguments[0].tagName'), 'STRONG');
    assert.equal(await exists(app, { text: 'How long should the TL;DR be?' }), false, 'the question stayed open');

    assert.ok(jina.requests.some((r) => r.method === 'GET' && r.path === `/${articleUrl}`), 'Jina Reader was not asked first');
    assert.ok(site.requests.some((r) => r.method === 'GET' && r.path === '/ledger'), 'the page was not loaded');

    const [request] = anthropic.streamed();
    assert.match(request.system[0].text, /^You produce ultra-brief summaries\./);
    const blocks = request.messages[0].content;
    assert.equal(request.messages.length, 1);
    assert.ok(Array.isArray(blocks), 'the first message is not a list of blocks');
    assert.equal(blocks.filter((b) => b.type === 'image').length, 0, 'an image was sent without a capture');
    const material = blocks.find((b) => b.type === 'text' && b.text.startsWith('This is the material to analyze'));
    assert.ok(material, `no article block in ${JSON.stringify(blocks).slice(0, 400)}`);
    assert.ok(
      material.text.startsWith(
        'This is the material to analyze — full text from the link (video subtitles / article text). ' +
          'There is no screenshot, rely on this text:\n\n',
      ),
      material.text.slice(0, 200),
    );
    assert.ok(material.text.includes(ARTICLE_LINE), 'the article text is missing');
    assert.ok(!material.text.includes('Harbour Gazette'), 'the page footer was sent as article text');
    assert.deepEqual(blocks.at(-1), { type: 'text', text: 'Give a brief summary in 2–3 sentences.' });
  });
});
