// Retry in the real app: a first turn whose stream breaks off with an error event, a
// follow-up answered empty and a follow-up whose connection drops part-way. Each time the
// card's Retry sends the request of the turn above it again (the same messages, image and
// instruction, the same system prompt) and the new answer takes the card's place.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import { anthropicTextEvents, streamSse } from './lib/fakes.mjs';
import {
  KEYS, TURNS_SHOWN, captureByShortcut, click, forgetAccount, startScriptedAnthropic, gate, type, until, useAnthropicKey,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-retry';
const NO_CONNECTION = 'No connection, or the service is unavailable.';

// The events of an answer up to and including its first text piece; the rest never comes.
const beginning = (text) => anthropicTextEvents([text]).slice(0, 4);

const answer = (text) => (res) => streamSse(res, anthropicTextEvents([text]));

/** Some text, then (once `cut` is released) an error event inside the stream. */
const failingPartWay = (text, cut) => async (res) => {
  await streamSse(res, [
    ...beginning(text),
    { until: cut.promise },
    { event: 'error', data: { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } } },
  ]);
};

/** Some text, then (once `cut` is released) the connection is lost without the stream's end. */
const droppedPartWay = (text, cut) => async (res) => {
  await streamSse(res, [...beginning(text), { until: cut.promise }], { keepOpen: true });
  res.socket?.end();
};

const ERROR_LINE = `return document.querySelector('[role="alert"]')?.textContent.trim() ?? null;`;

describe('Retry repeats the turn above its card', { timeout: 240000 }, () => {
  let app, anthropic;

  before(async () => {
    anthropic = await startScriptedAnthropic('Retry journey');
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
  const shows = (what, expected) =>
    until(what, async () => JSON.stringify(await turns()) === JSON.stringify(expected), 15000);

  test('after a first turn that failed part-way, the first request is sent again', async () => {
    await captureByShortcut(app);
    const cut = gate();
    anthropic.script(failingPartWay('Half of a summary', cut), answer('The whole summary.'));
    await click(app, { button: 'Summarize' });
    await shows('the partial answer', ['user: Summarize', 'answer: Half of a summary']);
    cut.release();
    const error = await until('the error line', () => app.eval(ERROR_LINE));
    assert.match(error, /Overloaded/);

    await click(app, { button: 'Retry' });
    await shows('the answer in the card', ['user: Summarize', 'answer: The whole summary.']);
    assert.equal(await app.eval(ERROR_LINE), null, 'the error line stayed after the retry');

    const [failed, repeated] = anthropic.turns();
    assert.equal(anthropic.turns().length, 2);
    assert.deepEqual(repeated.messages, failed.messages);
    assert.deepEqual(repeated.system, failed.system);
    assert.match(repeated.system[0].text, /^You are an expert at structuring information\./);
    const [image, instruction] = repeated.messages[0].content;
    assert.equal(repeated.messages.length, 1);
    assert.equal(image.type, 'image');
    assert.ok(image.source.data.length > 1000, 'the retried request lost the capture');
    assert.match(instruction.text, /summar/i);
  });

  test('after an empty answer to a follow-up, the follow-up is asked again, not the first question', async () => {
    anthropic.script(answer(''), answer('Because of the figures.'));
    await type(app, { css: '#composer-input' }, `And why?${KEYS.Enter}`);
    await shows('the empty answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Empty response — try again.',
    ]);

    await click(app, { button: 'Retry' });
    await shows('the new answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Because of the figures.',
    ]);
    const sent = anthropic.turns();
    assert.equal(sent.length, 4);
    assert.deepEqual(sent[3].messages, sent[2].messages);
    assert.deepEqual(sent[3].messages.slice(1), [
      { role: 'assistant', content: 'The whole summary.' },
      { role: 'user', content: 'And why?' },
    ]);
    // The capture still rides along in the first message.
    assert.equal(sent[3].messages[0].content[0].type, 'image');
    assert.deepEqual(sent[3].system, sent[2].system);
  });

  test('after a follow-up whose connection dropped part-way, that follow-up is asked again', async () => {
    const cut = gate();
    anthropic.script(droppedPartWay('It depends', cut), answer('It depends on the season.'));
    await type(app, { css: '#composer-input' }, `What next?${KEYS.Enter}`);
    await shows('the partial answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Because of the figures.',
      'user: What next?', 'answer: It depends',
    ]);
    cut.release();
    assert.equal(await until('the error line', () => app.eval(ERROR_LINE)), NO_CONNECTION);

    await click(app, { button: 'Retry' });
    await shows('the new answer', [
      'user: Summarize', 'answer: The whole summary.', 'user: And why?', 'answer: Because of the figures.',
      'user: What next?', 'answer: It depends on the season.',
    ]);
    const sent = anthropic.turns();
    assert.equal(sent.length, 6);
    assert.deepEqual(sent[5].messages, sent[4].messages);
    assert.deepEqual(sent[5].messages.at(-1), { role: 'user', content: 'What next?' });
    assert.equal(sent[5].messages.length, 5);
  });
});
