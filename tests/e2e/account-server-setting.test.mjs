// The account server chosen in the settings, in the real app: an address saved in the
// profile's configuration folder is the one the app starts with when no environment
// variable overrides it (its e-mail sign-in goes there, and the content security policy
// lets it), and an address saved in the panel ends the old server's session and reaches
// both windows once they reload.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, runRootDir, startApp } from './lib/app.mjs';
import {
  bodiesOf, clearField, click, find, forgetAccount, reload, startBackendFake, type, until, viewShown,
} from './lib/journey.mjs';

// No override from the run's own environment: the saved address must decide.
const NO_OVERRIDE = { TOLVA_BACKEND_BASE_URL: '' };
const savedFile = (profile) => join(profile.XDG_CONFIG_HOME, 'com.tolva.app', 'account-server.json');

const CSP_CONNECT = `
  const done = arguments[arguments.length - 1];
  fetch('/index.html').then(
    (r) => done((r.headers.get('content-security-policy') ?? '').split(';').map((d) => d.trim().split(/\\s+/))
      .find((d) => d[0] === 'connect-src') ?? null),
    (e) => done('fetch failed: ' + e));`;

const VIOLATIONS = `
  window.__e2eViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__e2eViolations.push(e.violatedDirective));`;

describe('an account server saved in the profile', { timeout: 120000 }, () => {
  let app, backend, profile;

  before(async () => {
    backend = await startBackendFake();
    profile = makeProfile(join(runRootDir(), `account-server-${process.pid}`));
    mkdirSync(join(profile.XDG_CONFIG_HOME, 'com.tolva.app'), { recursive: true });
    writeFileSync(savedFile(profile), JSON.stringify({ accountServer: `${backend.url}/` }));
    app = await startApp({ profile: profile.dir, env: NO_OVERRIDE });
    await forgetAccount(app);
    await reload(app);
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await backend?.close();
  });

  test('is where the e-mail sign-in goes, and the policy allows it', async () => {
    const config = await app.eval('return window.__TOLVA_CONFIG__');
    assert.equal(config.backendBaseUrl, backend.url);
    assert.equal(config.accountServerSaved, backend.url);
    assert.equal(config.accountServerOverridden, false);
    const connect = await app.evalAsync(CSP_CONNECT);
    assert.ok(Array.isArray(connect) && connect.includes(backend.origin), `connect-src: ${connect}`);

    await app.eval(VIOLATIONS);
    assert.equal(await viewShown(app), 'sign-in');
    await click(app, { button: 'Continue with email' });
    await type(app, { css: 'input[type="email"]' }, 'ada@example.com');
    await click(app, { button: 'Send code' });
    await find(app, { text: 'Enter the 6-digit code we emailed to ada@example.com.' });

    assert.deepEqual(bodiesOf(backend, '/auth/email/start'), [{ email: 'ada@example.com' }]);
    const sent = backend.requests.find((r) => r.method === 'POST' && r.path === '/auth/email/start');
    assert.equal(sent.headers.origin, 'tolva://localhost');
    assert.deepEqual(await app.eval('return window.__e2eViolations'), []);
  });
});

describe('an account server saved in the settings', { timeout: 120000 }, () => {
  let app, backend;
  const SESSION = { token: 'tok-old-server', email: 'ada@example.com' };

  before(async () => {
    backend = await startBackendFake();
    app = await startApp({ env: NO_OVERRIDE });
    await forgetAccount(app);
    // Signed in with the build's server: its session must not reach the new one.
    const stored = await app.call('set_secret', { name: 'tolvaSession', value: JSON.stringify(SESSION) });
    assert.deepEqual(stored, { ok: null });
    await reload(app);
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await backend?.close();
  });

  test('is refused over plain http to another computer; once saved it signs out and reloads both windows with it', async () => {
    assert.equal(await app.eval('return window.__TOLVA_CONFIG__.backendBaseUrl'), 'https://api.zenlark.invalid');
    assert.equal(await viewShown(app), 'working');
    await click(app, { button: 'Settings' });
    const settings = '[role="dialog"][aria-label="Settings"]';
    const field = { field: 'Account server', within: settings };
    assert.equal(await app.eval(`return document.querySelector('${settings} input[inputmode="url"]').placeholder`),
      'https://api.zenlark.invalid');

    await type(app, field, 'http://accounts.example.com');
    await click(app, { button: 'Save', within: settings });
    await find(app, { text: 'Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any other server.', within: settings });
    assert.equal(existsSync(savedFile(app.profile)), false);

    // The page that asked is replaced: mark it, then save the fake's address.
    await app.eval('window.__zenlarkBeforeReload = true');
    await clearField(app, field);
    await type(app, field, backend.url);
    await click(app, { button: 'Save', within: settings });
    await until('the reloaded main page', async () => {
      const [state, old, base] = await app.eval(
        'return [document.readyState, window.__zenlarkBeforeReload === true, window.__TOLVA_CONFIG__.backendBaseUrl]');
      return state === 'complete' && !old && base === backend.url;
    }, 30000);
    assert.deepEqual(JSON.parse(readFileSync(savedFile(app.profile), 'utf8')), { accountServer: backend.url });
    assert.equal(await viewShown(app), 'sign-in');
    assert.deepEqual(await app.call('get_secret', { name: 'tolvaSession' }), { ok: null });
    assert.equal(backend.requests.length, 0, 'the new server heard from the old session');

    await app.switchToWindow(({ url }) => url.includes('#/overlay'));
    try {
      assert.equal(await until('the overlay page with the new address', async () =>
        (await app.eval('return window.__TOLVA_CONFIG__.backendBaseUrl')) === backend.url && 'yes'), 'yes');
    } finally {
      await app.switchToWindow(({ url }) => !url.includes('#/overlay'));
    }
  });
});
