// First start and getting in, in the real app: the welcome dialog once per profile, an
// Anthropic key saved from the sign-in screen's settings, and the e-mail code sign-in
// against a fake service backend, remembered across a restart; the backend's quota
// refusal shown in its own words.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './lib/app.mjs';
import { replyJson, startFake } from './lib/fakes.mjs';
import {
  KEYS, click, exists, find, forgetAccount, press, startBackendFake, textOf, type, until, viewShown,
  waitGone, bodiesOf, reload, quit, captureByShortcut,
} from './lib/journey.mjs';

const anyDialog = { css: '[role="dialog"]' };
const welcomeHeading = { text: 'Welcome to Zenlark' };
const FLAG = 'tolva.onboarding.v1.seen';

describe('the welcome dialog on a first start', { timeout: 120000 }, () => {
  let first, second;
  after(async () => {
    await first?.stop();
    await second?.stop();
  });

  test('shows once, goes with Enter, and stays away after a restart', async () => {
    first = await startApp({ welcomeSeen: false });
    await viewShown(first);
    await find(first, welcomeHeading);
    assert.ok(await exists(first, { text: 'Screenshot → AI answer in three steps' }));
    assert.equal(await first.eval('return localStorage.getItem(arguments[0])', FLAG), null);

    await press(first, KEYS.Enter);
    await waitGone(first, welcomeHeading);
    assert.equal(await first.eval('return localStorage.getItem(arguments[0])', FLAG), '1');
    const profile = first.profile.dir;
    await quit(first);

    second = await startApp({ profile, welcomeSeen: false });
    await viewShown(second);
    // The dialog would be drawn with the view; give a late one a moment to show.
    await sleep(1000);
    assert.equal(await exists(second, welcomeHeading), false, 'the welcome dialog came back');
    assert.equal(await exists(second, anyDialog), false);
  });
});

describe('an Anthropic key saved from the sign-in screen', { timeout: 120000 }, () => {
  let app;
  const key = 'sk-ant-e2e-own-key';

  before(async () => {
    app = await startApp();
    await forgetAccount(app);
    await reload(app);
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
  });

  test('"Use your own key" → Save → close leads to the working view', async () => {
    assert.equal(await viewShown(app), 'sign-in');
    await click(app, { button: 'Use your own key' });
    const settings = '[role="dialog"][aria-label="Settings"]';
    await type(app, { field: 'Anthropic API key', within: settings }, key);
    await click(app, { button: 'Save', within: settings });
    await find(app, { text: 'Saved', within: settings });
    assert.deepEqual(await app.call('get_secret', { name: 'anthropicApiKey' }), { ok: key });

    // Still the sign-in screen under the open panel; closing it refreshes the window.
    assert.equal(await exists(app, { text: 'Two ways to start' }), false);
    await click(app, { button: 'Close (Esc)', within: settings });
    await waitGone(app, { css: settings });
    assert.equal(await viewShown(app), 'working');
    await find(app, { text: 'Two ways to start' });
  });
});

describe('e-mail code sign-in against the service backend', { timeout: 150000 }, () => {
  let app, restarted, backend;

  before(async () => {
    backend = await startBackendFake({ code: '246810', token: 'tok-e2e-mail', name: 'Ada Lovelace' });
    app = await startApp({ env: { TOLVA_BACKEND_BASE_URL: backend.url } });
    await forgetAccount(app);
    await reload(app);
  });
  after(async () => {
    const live = restarted ?? app;
    if (live) await forgetAccount(live).catch(() => {});
    await app?.stop();
    await restarted?.stop();
    await backend?.close();
  });

  test('a wrong code is refused, the right one signs in and the session is stored', async () => {
    assert.equal(await viewShown(app), 'sign-in');
    await click(app, { button: 'Continue with email' });
    await find(app, { text: "Enter your email and we'll send you a sign-in code." });
    await type(app, { css: 'input[type="email"]' }, '  ada@example.com ');
    await click(app, { button: 'Send code' });

    await find(app, { text: 'Enter the 6-digit code we emailed to ada@example.com.' });
    assert.deepEqual(bodiesOf(backend, '/auth/email/start'), [{ email: 'ada@example.com' }]);

    const code = { field: '6-digit sign-in code' };
    await type(app, code, '135790');
    await click(app, { button: 'Verify & sign in' });
    const refusal = await textOf(app, { css: '[role="alert"]' });
    assert.equal(refusal, "That code isn't right — check it and try again.");
    assert.equal(await viewShown(app), 'sign-in');

    // Letters and spaces are dropped; only digits make up the code.
    await type(app, code, KEYS.Backspace.repeat(6) + '24 68a10');
    await click(app, { button: 'Verify & sign in' });
    assert.equal(await until('the working view', async () => (await viewShown(app)) === 'working' && 'working', 15000), 'working');

    assert.deepEqual(bodiesOf(backend, '/auth/email/verify'), [
      { email: 'ada@example.com', code: '135790' },
      { email: 'ada@example.com', code: '246810' },
    ]);
    const stored = await app.call('get_secret', { name: 'tolvaSession' });
    assert.deepEqual(JSON.parse(stored.ok), { token: 'tok-e2e-mail', email: 'ada@example.com', name: 'Ada Lovelace' });
  });

  test('a restart with the same profile stays signed in', async () => {
    const profile = app.profile.dir;
    await quit(app);
    restarted = await startApp({ profile, env: { TOLVA_BACKEND_BASE_URL: backend.url } });
    assert.equal(await viewShown(restarted), 'working');
    await sleep(500);
    assert.equal(await exists(restarted, { text: "Enter your email and we'll send you a sign-in code." }), false);
    assert.equal(await viewShown(restarted), 'working', 'the sign-in screen replaced the working view');
  });
});

describe('a quota reached on the service backend', { timeout: 120000 }, () => {
  let app, backend;
  const token = 'tok-e2e-quota';
  const sentence = "You've reached today's limit for answers. It resets at 00:00 UTC.";
  const ERROR_LINE = `return document.querySelector('[role="alert"]')?.textContent.trim() ?? null;`;

  before(async () => {
    backend = await startFake({
      routes: {
        // The reset is hours away: a client waiting for it before its retry never shows anything.
        'POST /v1/messages': (req, res) =>
          replyJson(res, 429, { type: 'error', error: { type: 'quota_exceeded', message: sentence } }, { 'retry-after': '36000' }),
      },
    });
    app = await startApp({ env: { TOLVA_BACKEND_BASE_URL: backend.url } });
    await forgetAccount(app);
    const stored = await app.call('set_secret', { name: 'tolvaSession', value: JSON.stringify({ token, email: 'ada@example.com' }) });
    assert.deepEqual(stored, { ok: null });
    await reload(app);
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await backend?.close();
  });

  test('an answer refused for the quota shows the server\'s sentence at once and keeps the session', async () => {
    assert.equal(await viewShown(app), 'working');
    await captureByShortcut(app);
    await click(app, { button: 'Summarize' });
    assert.equal(await until('the error line', () => app.eval(ERROR_LINE)), sentence);

    const asked = backend.requests.filter((r) => r.method === 'POST' && r.path === '/v1/messages');
    assert.equal(asked.length, 1, 'the refusal was retried');
    assert.equal(asked[0].headers.authorization, `Bearer ${token}`);
    assert.equal(await viewShown(app), 'working');
    const session = await app.call('get_secret', { name: 'tolvaSession' });
    assert.equal(JSON.parse(session.ok).token, token);
  });
});
