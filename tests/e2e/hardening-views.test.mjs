// Answer links, keys and focus in the real app: links in an answer never take the main
// window away from the session (a "#/overlay" link is text, footnotes scroll inside the
// answer, web and mail addresses go to the default handler); the option question under
// the settings panel leaves the panel its keys; Enter in the question acts on the focused
// control; panels and dialogs hold the keyboard focus. Anthropic is a local fake and the
// default handler of http(s) and mailto a recorder registered in the test profile.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeProfile, runRootDir, startApp } from './lib/app.mjs';
import { registerUrlRecorder } from './lib/urlRecorder.mjs';
import {
  KEYS, captureByShortcut, clearField, click, evalOn, find, forgetAccount, startAnthropicFake, until,
  useAnthropicKey, waitGone,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-hardening';
const TAB = '\uE004';
const SHIFT = '\uE008';

const FILLER = Array.from({ length: 30 }, (_, i) => `Paragraph ${i + 1} of the long answer, here only to take up room.`);
const LINKS_ANSWER = [
  'The summary starts here.[^1]',
  '',
  'Then [Continue](#/overlay) to go on, write to [the team](mailto:team@example.com) or read [the guide](https://docs.example.com/guide).',
  '',
  ...FILLER.flatMap((line) => [line, '']),
  '[^1]: The footnote at the very end.',
].join('\n');

/** Real key presses; each entry is a key held down and let go, or [modifier, key]. */
async function keys(app, ...presses) {
  const actions = presses.flatMap((p) => {
    const [mod, key] = Array.isArray(p) ? p : [null, p];
    const one = [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }];
    return mod ? [{ type: 'keyDown', value: mod }, ...one, { type: 'keyUp', value: mod }] : one;
  });
  const session = `${app.base}/session/${app.sessionId}`;
  const body = JSON.stringify({ actions: [{ type: 'key', id: 'keyboard', actions }] });
  const res = await fetch(`${session}/actions`, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
  if (!res.ok) throw new Error(`key actions failed: ${await res.text()}`);
  await fetch(`${session}/actions`, { method: 'DELETE' });
}

/** Scrolls the element to the middle of its scrolling area, then clicks it for real. */
async function clickInView(app, query) {
  await evalOn(app, query, "arguments[0].scrollIntoView({ block: 'center' })");
  await click(app, query);
}

// The session as a user sees it: capture, turns, the composer's draft, the page address.
const SESSION_VIEW = `
return {
  hash: location.hash,
  capture: document.querySelector('img[alt="captured"]') !== null,
  turns: document.querySelectorAll('.user-bubble, [data-testid="answer-card"]').length,
  draft: document.getElementById('composer-input')?.value ?? null,
};`;

const AFTER_TWO_FRAMES = `
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done((() => {${SESSION_VIEW}})())));`;

// Whether the element lies inside the visible part of the conversation's scrolling area.
const IN_VIEW = `
const el = arguments[0];
let box = el.parentElement;
while (box && !(box.scrollHeight > box.clientHeight && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
const r = el.getBoundingClientRect();
const v = (box ?? document.documentElement).getBoundingClientRect();
return r.top >= v.top - 1 && r.bottom <= v.bottom + 1;`;

const ACTIVE = `
const el = document.activeElement;
return {
  label: el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? null,
  inDialog: el?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null,
};`;

describe('answer links, keys and focus', { timeout: 240000 }, () => {
  let app, anthropic, recorder;

  before(async () => {
    anthropic = await startAnthropicFake({ answers: [LINKS_ANSWER, 'Auf Deutsch.'], title: 'Links' });
    const profile = makeProfile(join(runRootDir(), `hardening-views-${process.pid}`));
    recorder = registerUrlRecorder(profile);
    app = await startApp({ env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url }, profile: profile.dir });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
    await captureByShortcut(app);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await anthropic?.close();
  });

  test('links in an answer: the session stays, footnotes scroll, web and mail addresses open outside', async () => {
    await click(app, { button: 'Summarize' });
    await find(app, { text: 'The footnote at the very end.', partial: true }, 20000);
    await waitGone(app, { text: 'typing…' });
    await click(app, { field: 'Continue the conversation... (Enter)' });
    await keys(app, ...'draft kept');

    // The view followed the stream to the end: the note is in sight, its reference is not.
    const reference = { css: 'sup a[data-footnote-ref]' };
    assert.equal(await evalOn(app, reference, IN_VIEW), false, 'the reference should be scrolled away');
    await clickInView(app, { css: 'a[data-footnote-backref]' });
    await until('the reference in view', () => evalOn(app, reference, IN_VIEW));
    await clickInView(app, reference);
    await until('the note in view', () => evalOn(app, { css: 'li[id$="fn-1"]' }, IN_VIEW));
    assert.equal((await app.eval(SESSION_VIEW)).hash, '');

    await clickInView(app, { text: 'Continue' });
    // A fragment change is synchronous; the view's answer to its event comes within two frames.
    assert.deepEqual(await app.evalAsync(AFTER_TWO_FRAMES), { hash: '', capture: true, turns: 2, draft: 'draft kept' });
    assert.ok(!(await app.url()).includes('#/overlay'), 'the main window left its page');

    await clickInView(app, { button: 'the team' });
    await clickInView(app, { button: 'the guide' });
    await until('both addresses at the default handler', () => recorder.opened().length >= 2, 15000);
    assert.deepEqual(recorder.opened(), ['mailto:team@example.com', 'https://docs.example.com/guide']);
    assert.deepEqual(await app.eval(SESSION_VIEW), { hash: '', capture: true, turns: 2, draft: 'draft kept' });
  });

  test('the settings panel over an open question gets its keys: typing, Enter on Save, Escape', async () => {
    await clearField(app, { field: 'Continue the conversation... (Enter)' });
    const streamedBefore = anthropic.streamed().length;
    await click(app, { button: 'Translate' });
    await find(app, { css: '[role="group"][aria-label="Translate into which language?"]' });
    await click(app, { button: 'Settings' });
    await find(app, { css: '[role="dialog"][aria-label="Settings"]' });

    await click(app, { field: 'Anthropic API key' });
    await keys(app, [KEYS.Control, 'a'], KEYS.Backspace);
    const typed = 'sk-ant-Ed3r9';
    await keys(app, ...typed);
    assert.equal(await evalOn(app, { field: 'Anthropic API key' }, 'return arguments[0].value'), typed);

    await evalOn(app, { button: 'Save', within: '[role="dialog"]' }, 'arguments[0].focus()');
    await keys(app, '3');
    await keys(app, KEYS.Enter);
    await until('the new key stored', async () => (await app.call('get_secret', { name: 'anthropicApiKey' })).ok === typed);
    assert.equal(anthropic.streamed().length, streamedBefore, 'a key behind the panel started a request');

    await keys(app, KEYS.Escape);
    await waitGone(app, { css: '[role="dialog"][aria-label="Settings"]' });
    assert.ok(await find(app, { css: '[role="group"][aria-label="Translate into which language?"]' }));
    await keys(app, KEYS.Escape);
    await waitGone(app, { css: '[role="group"][aria-label="Translate into which language?"]' });
    assert.equal(anthropic.streamed().length, streamedBefore);
  });

  test('the settings panel holds the focus while open and gives it back when it closes', async () => {
    // A keyboard user's way in: the title bar's button, then Enter.
    await evalOn(app, { button: 'Settings' }, 'arguments[0].focus()');
    await keys(app, KEYS.Enter);
    await find(app, { css: '[role="dialog"][aria-label="Settings"]' });
    assert.equal((await app.eval(ACTIVE)).inDialog, 'Settings');
    await app.eval(`window.__focusBehind = 0;
      document.addEventListener('focusin', (e) => { if (!e.target.closest('[role="dialog"]')) window.__focusBehind++; });`);
    await keys(app, ...Array(30).fill(TAB));
    await keys(app, ...Array(30).fill([SHIFT, TAB]));
    assert.equal(await app.eval('return window.__focusBehind'), 0, 'Tab reached the view behind the panel');
    assert.equal((await app.eval(ACTIVE)).inDialog, 'Settings');
    await keys(app, KEYS.Escape);
    await waitGone(app, { css: '[role="dialog"][aria-label="Settings"]' });
    assert.equal((await app.eval(ACTIVE)).label, 'Settings');
  });

  test('Enter in the question picks the choice that has the focus', async () => {
    await click(app, { button: 'Translate' });
    await find(app, { css: '[role="group"][aria-label="Translate into which language?"]' });
    // From the question: its Cancel button, then Русский, English, Deutsch.
    await keys(app, TAB, TAB, TAB, TAB);
    assert.equal((await app.eval(ACTIVE)).label, 'Deutsch');
    await keys(app, KEYS.Enter);
    await find(app, { text: 'Translate → Deutsch' });
    await find(app, { text: 'Auf Deutsch.' }, 20000);
    const last = anthropic.streamed().at(-1);
    assert.match(JSON.stringify(last.messages.at(-1)), /Translate the entire text into Deutsch/);
  });
});

describe('the welcome dialog of a first start', { timeout: 60000 }, () => {
  let app;
  after(async () => app?.stop());

  test('has the keyboard focus', async () => {
    app = await startApp({ welcomeSeen: false });
    await find(app, { css: '[role="dialog"][aria-label="Welcome to Zenlark"]' });
    await until('the focus in the welcome dialog', async () => (await app.eval(ACTIVE)).inDialog === 'Welcome to Zenlark');
    await keys(app, TAB, TAB, TAB, TAB, TAB);
    assert.equal((await app.eval(ACTIVE)).inDialog, 'Welcome to Zenlark');
  });
});
