// A settings record the page cannot use as it is (values of the wrong type, as a hand edit
// or an older build may leave) in the real app: the main window still draws, with the
// defaults, and Reset in the settings panel clears the record.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import {
  click, evalOn, forgetAccount, reload, textOf, until, useAnthropicKey, viewShown, webDriver,
} from './lib/journey.mjs';

const SETTINGS_KEY = 'tolva.settings.v1';
const RESET_QUESTION = 'Reset all settings to their defaults? Your API keys will be deleted.';
const settingsPanel = '[role="dialog"][aria-label="Settings"]';

/** Waits for the page's confirmation dialog, checks its question and accepts it. */
async function acceptConfirmation(app, question) {
  const shown = await until('the confirmation dialog', () => webDriver(app, 'GET', '/alert/text'));
  assert.equal(shown, question);
  await webDriver(app, 'POST', '/alert/accept', {});
}

describe('a stored settings record with values of the wrong type', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await useAnthropicKey(app, 'sk-ant-e2e-wrong-types');
    await app.eval(
      'localStorage.setItem(arguments[0], arguments[1]); return null;',
      SETTINGS_KEY,
      JSON.stringify({ hotkey: { key: 'B' }, defaultModel: 5, language: ['Deutsch'], autoDetectContent: 'yes' }),
    );
    await reload(app);
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
  });

  test('gives the working view with the default shortcut, and Reset in Settings clears the record', async () => {
    assert.equal(await viewShown(app), 'working');
    const captureTitle = await evalOn(
      app,
      { css: '[data-testid="drag-region"] button[title^="Hide the window"]' },
      'return arguments[0].title',
    );
    assert.equal(captureTitle, 'Hide the window and select a screen area  (Ctrl+Shift+B)');

    await click(app, { button: 'Settings' });
    assert.equal(await textOf(app, { button: 'Response language', within: settingsPanel }), 'English');
    await click(app, { button: 'Reset', within: settingsPanel });
    await acceptConfirmation(app, RESET_QUESTION);
    await until('the stored record to be gone', async () =>
      (await app.eval('return localStorage.getItem(arguments[0]) === null', SETTINGS_KEY)) || null,
    );
  });
});
