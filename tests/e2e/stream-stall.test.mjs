// Answers whose stream breaks off, in the real app against a scripted Anthropic fake: a
// stream that goes silent after its first words fails the turn after a minute without a
// byte, a stream stopped with the composer's Stop button before its first word, and an
// event whose JSON is cut. Each keeps the question with a Retry that asks it again.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { anthropicTextEvents, streamSse } from './lib/fakes.mjs';
import {
  KEYS, TURNS_SHOWN, captureByShortcut, click, forgetAccount, startScriptedAnthropic, type, until, useAnthropicKey,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-stall';
const STALLED = 'The answer stopped arriving — try again.';
const DAMAGED = 'The answer arrived damaged — try again.';
// The app's own limit for a silent stream, and room for a loaded machine on top.
const IDLE_MS = 60_000;
const STALL_WAIT_MS = IDLE_MS + 45_000;

const answer = (text) => (res) => streamSse(res, anthropicTextEvents([text]));

/**
 * The given events, then silence on an open connection. `gone` resolves, when the app
 * lets the connection go, with how long after the last byte that was.
 */
function silentAfter(events) {
  let closed;
  const gone = new Promise((r) => (closed = r));
  const script = async (res) => {
    let lastByte = null;
    res.once('close', () => closed(Date.now() - lastByte));
    await streamSse(res, events, { keepOpen: true });
    lastByte = Date.now();
  };
  return { script, gone };
}

const MESSAGE_START = anthropicTextEvents([]).slice(0, 1);
const beginning = (text) => anthropicTextEvents([text]).slice(0, 4);

const ERROR_LINE = `return document.querySelector('[role="alert"]')?.textContent.trim() ?? null;`;
// The composer's send button as it is now: its tooltip, and whether it can be pressed.
const SEND_BUTTON = `
const b = document.querySelector('[data-testid="composer"] .send-button');
return b && { title: b.title, disabled: b.disabled };`;
const RETRY_ON_LAST = `
const cards = document.querySelectorAll('[data-testid="answer-card"]');
const last = cards[cards.length - 1];
return !!last && [...last.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Retry');`;

describe('an answer stream that breaks off', { timeout: 300000 }, () => {
  let app, anthropic;

  before(async () => {
    anthropic = await startScriptedAnthropic('Stall journey');
    app = await startApp({ env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await anthropic?.close();
  });

  const turns = () => app.eval(TURNS_SHOWN);
  const shows = (what, expected, ms = 15000) =>
    until(what, async () => JSON.stringify(await turns()) === JSON.stringify(expected), ms);

  test('a stream silent after its first words fails after a minute, keeps them, and Retry asks again', async () => {
    await captureByShortcut(app);
    const silent = silentAfter(beginning('The first half'));
    anthropic.script(silent.script, answer('The whole summary.'));
    await click(app, { button: 'Summarize' });
    await shows('the first words', ['user: Summarize', 'answer: The first half']);
    // While it waits, Stop is in sight in place of Send.
    assert.deepEqual(await app.eval(SEND_BUTTON), { title: 'Stop (Esc)', disabled: false });

    const error = await until('the stalled turn to fail', () => app.eval(ERROR_LINE), STALL_WAIT_MS);
    assert.equal(error, STALLED);
    // The page read the last byte after it was written, and its minute began there.
    const silence = await silent.gone;
    assert.ok(silence >= IDLE_MS, `the connection was let go ${silence} ms after the last byte`);
    assert.deepEqual(await turns(), ['user: Summarize', 'answer: The first half']);
    assert.equal(await app.eval(RETRY_ON_LAST), true, 'no Retry on the stalled answer');
    assert.deepEqual(await app.eval(SEND_BUTTON), { title: 'Send (Enter)', disabled: true });

    await click(app, { button: 'Retry' });
    await shows('the answer in the card', ['user: Summarize', 'answer: The whole summary.']);
    assert.equal(await app.eval(ERROR_LINE), null);
    const [stalled, repeated] = anthropic.streamed();
    assert.deepEqual(repeated.messages, stalled.messages);
  });

  test('Stop in the composer ends a stream silent after message_start, and the question keeps a Retry', async () => {
    const silent = silentAfter(MESSAGE_START);
    anthropic.script(silent.script, answer('Because of the figures.'));
    await type(app, { css: '#composer-input' }, `And why?${KEYS.Enter}`);
    await until('the Stop button', async () => (await app.eval(SEND_BUTTON))?.title === 'Stop (Esc)');
    await until('the request', () => anthropic.streamed().length === 3);

    await click(app, { css: '[data-testid="composer"] button[title="Stop (Esc)"]' });
    await silent.gone;
    await shows('the stopped turn', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: ',
    ]);
    assert.equal(await app.eval(ERROR_LINE), null, 'a stop is no failure');
    assert.equal(await app.eval(RETRY_ON_LAST), true, 'no Retry for the stopped question');

    await click(app, { button: 'Retry' });
    await shows('the new answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Because of the figures.',
    ]);
    const sent = anthropic.streamed();
    assert.equal(sent.length, 4);
    assert.deepEqual(sent[3].messages, sent[2].messages);
    assert.deepEqual(sent[3].messages.at(-1), { role: 'user', content: 'And why?' });
  });

  test('an event whose JSON is cut reads as a damaged answer, with its words and a Retry', async () => {
    const damaged = async (res) => {
      await streamSse(res, [
        ...beginning('It depends'),
        { event: 'content_block_delta', data: '{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"on' },
        ...anthropicTextEvents([]).slice(-3),
      ]);
    };
    anthropic.script(damaged, answer('It depends on the season.'));
    await type(app, { css: '#composer-input' }, `What next?${KEYS.Enter}`);
    assert.equal(await until('the error line', () => app.eval(ERROR_LINE)), DAMAGED);
    assert.deepEqual((await turns()).slice(-2), ['user: What next?', 'answer: It depends']);
    assert.equal(await app.eval(RETRY_ON_LAST), true);

    await click(app, { button: 'Retry' });
    await shows('the new answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Because of the figures.',
      'user: What next?', 'answer: It depends on the season.',
    ]);
    const sent = anthropic.streamed();
    assert.deepEqual(sent[5].messages, sent[4].messages);
  });
});
