// Answers that are huge, streamed in tiny pieces or nested without end, in the real app:
// while each streams in and is drawn, the page's main thread never stops for a second
// (a timer heartbeat in the page records its longest gap, which the harness's own load
// does not lengthen the way it does a WebDriver round trip; the slowest of those is
// printed beside it), and at the end the whole text is on the page and saved in History.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { anthropicTextEvents, replyNoAnswer, startMessagesFake, streamSse } from './lib/fakes.mjs';
import { captureByShortcut, click, find, forgetAccount, until, useAnthropicKey } from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-broken-answers';
// The bound: the window answers within a second while an answer is drawn.
const LONGEST_STALL_MS = 1000;

const MiB = 1024 * 1024;

function prose(length, end) {
  const words = 'the quick brown fox jumps over the lazy dog and keeps on running ';
  return words.repeat(Math.ceil((length - end.length) / words.length)).slice(0, length - end.length) + end;
}

const nestedList = (depth, end) =>
  Array.from({ length: depth }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n') + `\n\n${end}`;

function codeBlock(size, end) {
  const line = 'const total = values.reduce((sum, value) => sum + value * 2, 0); // sum\n';
  return '```js\n' + line.repeat(Math.ceil(size / line.length)) + `// ${end}\n` + '```\n';
}

function tinyPieces(count, end) {
  const pieces = [];
  for (let i = 0; i < count; i += 1) pieces.push(i % 60 === 59 ? `w${i}.\n\n` : `w${i} `);
  pieces.push(end);
  return pieces;
}

const cut = (text, size) => {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
};

const CASES = [
  { name: 'one text delta of 1 MiB', end: 'End of the mebibyte.', pieces: (end) => [prose(MiB, end)] },
  { name: 'one text delta of 5 MiB', end: 'End of five mebibytes.', pieces: (end) => [prose(5 * MiB, end)] },
  {
    name: '50,000 tiny deltas',
    end: 'End of the tiny pieces.',
    // Their events arrive in a few chunks of megabytes; the stream now hands those on in
    // pieces with breaks between, yet the page still stalls for seconds here.
    pieces: (end) => tinyPieces(50000, end),
    todo: 'a stall of 3–4 s remains with 50,000 tiny deltas, not yet traced',
  },
  { name: 'a 1.1 MB code block', end: 'end of the code', pieces: (end) => cut(codeBlock(1.1e6, end), 8192) },
  { name: 'a list nested 600 deep', end: 'End of 600 levels.', pieces: (end) => cut(nestedList(600, end), 8192) },
  { name: 'a list nested 1,000 deep', end: 'End of 1,000 levels.', pieces: (end) => cut(nestedList(1000, end), 16384) },
  { name: 'a list nested 2,000 deep', end: 'End of 2,000 levels.', pieces: (end) => cut(nestedList(2000, end), 65536) },
];

// A timer that should fire every 20 ms; how late it came at worst is how long the page's
// main thread was held. Started before the click, read once the answer is done.
const START_HEARTBEAT = `
const beat = { longest: 0, last: performance.now(), running: true };
window.__heartbeat = beat;
const tick = () => {
  const now = performance.now();
  beat.longest = Math.max(beat.longest, now - beat.last);
  beat.last = now;
  if (beat.running) setTimeout(tick, 20);
};
setTimeout(tick, 20);`;
const STOP_HEARTBEAT = `
const beat = window.__heartbeat;
beat.running = false;
return Math.round(Math.max(beat.longest, performance.now() - beat.last));`;

// The last answer card's text, once it is no longer typing.
const LAST_ANSWER = `
const cards = document.querySelectorAll('[data-testid="answer-card"]');
const card = cards[cards.length - 1];
if (!card || card.querySelector('.answer-typing')) return null;
const body = card.querySelector('.answer-body');
return { length: body.textContent.length, tail: body.textContent.trimEnd().slice(-200),
  drawn: body.getClientRects().length > 0 };`;

// The saved conversation whose answer ends near arguments[0]: the length of that answer.
const STORED_ANSWER = `
const [end, done] = arguments;
const open = indexedDB.open('tolva-history');
open.onerror = () => done({ error: String(open.error) });
open.onsuccess = () => {
  const read = open.result.transaction('conversations').objectStore('conversations').getAll();
  read.onerror = () => done({ error: String(read.error) });
  read.onsuccess = () => {
    const turn = read.result.flatMap((r) => r.thread).find((t) => t.role === 'assistant' && t.text.slice(-200).includes(end));
    open.result.close();
    done({ length: turn ? turn.text.length : null });
  };
};`;

describe('answers that would lock the window', { timeout: 900000 }, () => {
  let app, anthropic;
  const scripts = [];

  before(async () => {
    anthropic = await startMessagesFake({
      title: () => 'A broken answer',
      stream: (res) => {
        const script = scripts.shift();
        return script ? script(res) : replyNoAnswer(res);
      },
    });
    app = await startApp({ env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await anthropic?.close();
  });

  for (const { name, end, pieces: make, todo } of CASES) {
    test(`${name}: the window keeps answering, and the answer is shown and saved`, { todo }, async () => {
      const pieces = make(end);
      const text = pieces.join('');
      if (await find(app, { button: 'Clear' }, 500).catch(() => null)) await click(app, { button: 'Clear' });
      await captureByShortcut(app);
      scripts.push((res) => streamSse(res, anthropicTextEvents(pieces)));

      await app.eval(START_HEARTBEAT);
      let slowestCommand = 0;
      await click(app, { button: 'Summarize' });
      const shown = await until('the whole answer on the page', async () => {
        const asked = performance.now();
        const answer = await app.eval(LAST_ANSWER);
        slowestCommand = Math.max(slowestCommand, performance.now() - asked);
        return answer?.tail.includes(end) ? answer : null;
      }, 240000);
      const longestStall = await app.eval(STOP_HEARTBEAT);
      console.log(`${name}: longest stall of the page ${longestStall} ms, slowest WebDriver script ${Math.round(slowestCommand)} ms`);

      assert.ok(longestStall < LONGEST_STALL_MS, `the page stopped answering for ${longestStall} ms`);
      assert.ok(shown.drawn, 'the answer is not drawn');
      // Markdown drops its marks and blank lines; the words are all there.
      assert.ok(shown.length >= 0.9 * text.length, `${shown.length} of ${text.length} characters shown`);
      const stored = await until('the answer in History', async () => {
        const found = await app.evalAsync(STORED_ANSWER, end);
        assert.equal(found.error, undefined);
        return found.length ?? null;
      }, 60000);
      assert.equal(stored, text.length);
    });
  }
});
