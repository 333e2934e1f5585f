// A Wayland session whose desktop portal offers no global shortcuts (wlroots' backends, as
// under sway), in the real app with the real xdg-desktop-portal on the run's bus: the
// start-up failure line names the reason, and the settings' shortcut section tells once
// which command to bind in the desktop's keyboard settings.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { runRootDir, startApp } from './lib/app.mjs';
import { click, find, forgetAccount, until, useAnthropicKey } from './lib/journey.mjs';

const settingsPanel = '[role="dialog"][aria-label="Settings"]';
const CAPTURE_COMMAND = 'gapplication action com.tolva.app capture';
const REASON = "this desktop's portal offers no global shortcuts (org.freedesktop.portal.GlobalShortcuts).";

function portalRuns() {
  const reply = execFileSync('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.portal.Desktop',
  ], { encoding: 'utf8' });
  return reply.includes('true');
}

describe('a Wayland session without a shortcut portal', { timeout: 180000 }, () => {
  let app;

  before(async () => {
    // The portal reads its backends from the folder its activation environment names.
    assert.equal(portalRuns(), false, 'the portal must start with this test\'s backends, but it already runs');
    const portals = join(runRootDir(), 'portals-without-shortcuts');
    mkdirSync(portals, { recursive: true });
    copyFileSync('/usr/share/xdg-desktop-portal/portals/wlr.portal', join(portals, 'wlr.portal'));
    execFileSync('dbus-update-activation-environment', [`XDG_DESKTOP_PORTAL_DIR=${portals}`, 'XDG_CURRENT_DESKTOP=sway']);
    // The windows stay on the run's X server; the session type alone picks the portal.
    app = await startApp({ env: { XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'sway' } });
    await useAnthropicKey(app, 'sk-ant-e2e-wayland-shortcut');
  });
  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
  });

  test('the start-up line names the reason', async () => {
    const line = await until('the shortcut failure line', () =>
      app.logText().split('\n').find((l) => l.startsWith('[Tolva] hotkey init FAILED:')) ?? null,
    );
    assert.equal(line, `[Tolva] hotkey init FAILED: Couldn't register the shortcut \u201cCtrl+Shift+B\u201d: ${REASON}`);
  });

  test('the shortcut section tells once which command to bind', async () => {
    await click(app, { button: 'Settings' });
    await find(app, { css: settingsPanel });
    const hint = await until('the desktop binding line', async () => {
      const texts = await app.eval(
        `return [...document.querySelectorAll(arguments[0] + ' .desktop-binding-hint')].map((p) => p.textContent);`,
        settingsPanel,
      );
      return texts.length > 0 ? texts : null;
    });
    assert.equal(hint.length, 1);
    assert.ok(hint[0].includes(CAPTURE_COMMAND), hint[0]);
    assert.match(hint[0], /keyboard settings/);
    const section = await app.eval(
      `return document.querySelector(arguments[0] + ' .desktop-binding-hint').closest('section').querySelector('h3').textContent;`,
      settingsPanel,
    );
    assert.equal(section, 'Hotkey');
  });
});
