// The default build has no service backend: its base is a host under the reserved
// ".invalid" domain. The sign-in screen says so the moment Google sign-in is pressed,
// and no browser is started on an address that reaches nobody.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeProfile, runRootDir, startApp } from './lib/app.mjs';
import { registerUrlRecorder } from './lib/urlRecorder.mjs';
import { click, exists, forgetAccount, reload, until, viewShown } from './lib/journey.mjs';

const NO_BACKEND = 'No Zenlark account service is set up in this build — use your own key to start.';
const ALERT_TEXT = `const box = document.querySelector('[role="alert"]'); return box ? box.textContent : null;`;

describe('a build without a service backend', { timeout: 120000 }, () => {
  let app, browser;

  before(async () => {
    const profile = makeProfile(join(runRootDir(), `no-backend-${process.pid}`));
    browser = registerUrlRecorder(profile);
    app = await startApp({ profile: profile.dir });
    await forgetAccount(app);
    await reload(app);
  });
  after(async () => {
    await app?.stop();
  });

  test('"Sign in with Google" shows the sentence within a second and starts no browser', async () => {
    assert.equal(
      await app.eval('return window.__TOLVA_CONFIG__.backendBaseUrl'),
      'https://api.zenlark.invalid',
      'the app must run with the build default base',
    );
    assert.equal(await viewShown(app), 'sign-in');

    await click(app, { button: 'Sign in with Google' });
    // Fails the test unless the error box holds the sentence within a second.
    await until('the no-backend sentence', async () => (await app.eval(ALERT_TEXT)) === NO_BACKEND, 1000);
    assert.equal(await exists(app, { button: 'Opening browser…' }), false);
    assert.equal(await exists(app, { button: 'Sign in with Google' }), true);
    assert.equal(await exists(app, { button: 'Use your own key' }), true);

    // Control: the fake really is the default browser. A link opened through the app
    // afterwards reaches it, and it is the only launch it ever saw.
    const control = 'http://example.test/zenlark-e2e-control';
    assert.deepEqual(await app.call('open_url', { url: control }), { ok: null });
    await until('the fake browser to be started', () => browser.opened().length > 0, 10000);
    assert.deepEqual(browser.opened(), [control]);
  });
});
