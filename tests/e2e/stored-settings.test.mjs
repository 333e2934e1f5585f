// A settings record the page cannot use as it is (values of the wrong type, as a hand edit
// or an older build may leave) in the real app: the main window still draws, with the
// defaults, and Reset in the settings panel clears the record. The panel's texts name
// what this desktop does, and the recorder takes the Super key from real key presses.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';
import {
  click, evalOn, exists, find, forgetAccount, reload, textOf, until, useAnthropicKey, viewShown, webDriver,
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

    const panelText = await textOf(app, { css: settingsPanel });
    assert.ok(await exists(app, { css: `${settingsPanel} [role="switch"][aria-label="Launch when you log in"]` }));
    assert.ok(
      panelText.includes(
        "Keys are stored locally in your desktop's keyring and sent directly to Anthropic / Groq — never to our servers.",
      ),
      panelText,
    );
    assert.doesNotMatch(panelText, /Windows/);

    // A real Super+K from the X server, as the user presses it.
    await click(app, { button: 'Record hotkey', within: settingsPanel });
    await find(app, { button: 'Press a key combination', within: settingsPanel });
    await x11.xdotool('windowactivate', '--sync', String(await x11.findVisibleWindow('Zenlark')));
    await x11.key('super+k');
    const caps = await until('the recorded combination', async () => {
      const shown = await app.eval(
        `return [...document.querySelectorAll(arguments[0] + ' .recorder-keys kbd')].map((k) => k.textContent)`,
        settingsPanel,
      );
      return shown.length > 0 && shown.join('+') !== 'Ctrl+Shift+B' ? shown : null;
    });
    assert.deepEqual(caps, ['Super', 'K']);
    await click(app, { button: 'Reset', within: settingsPanel });
    await acceptConfirmation(app, RESET_QUESTION);
    await until('the stored record to be gone', async () =>
      (await app.eval('return localStorage.getItem(arguments[0]) === null', SETTINGS_KEY)) || null,
    );
  });
});
