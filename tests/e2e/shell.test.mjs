// The main window's frame on the real window: the sign-in screen without a title bar when
// nothing is stored, the theme as the web view computes it (typefaces carried, overlay
// black, reduced motion), and the title bar's window buttons acting on the X window.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, runRootDir, startApp } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';

const TITLE = 'Zenlark';

async function until(what, probe, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// What the page draws, once the start-up loads have settled and React has drawn.
const VIEW_STATE = `
  if (document.readyState !== 'complete') return null;
  const q = (s) => document.querySelector(s);
  return {
    signIn: q('[data-testid="sign-in-screen"]') !== null,
    titleBar: q('[data-testid="drag-region"]') !== null,
    grips: document.querySelectorAll('.resize-grip').length,
  };`;

// A reload makes scripts fail for a moment: that reads as "not drawn yet".
const viewDrawn = (app, want = (s) => s.signIn || s.titleBar) => until('the main view', async () => {
  const state = await app.eval(VIEW_STATE).catch(() => null);
  return state && want(state) ? state : null;
});

// Opens the settings panel from the sign-in screen and reads its entry movement at the
// next frame.
const OPEN_PANEL_PROBE = `
  const done = arguments[arguments.length - 1];
  [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Use your own key')).click();
  requestAnimationFrame(() => {
    const aside = document.querySelector('.side-panel');
    const style = aside && getComputedStyle(aside);
    done({
      reduced: matchMedia('(prefers-reduced-motion: reduce)').matches,
      open: aside !== null,
      name: style && style.animationName,
      duration: style && style.animationDuration,
      opacity: style && style.opacity,
      transform: style && style.transform,
    });
  });`;

/** Screen point at the centre of the element named `label` (the window has no frame). */
async function centreOf(app, windowId, label) {
  const rect = await app.eval(
    `const el = document.querySelector('[aria-label="' + arguments[0] + '"]');
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    label,
  );
  assert.ok(rect, `no element labelled "${label}"`);
  const win = await x11.windowInfo(windowId);
  return { x: Math.round(win.x + rect.x), y: Math.round(win.y + rect.y) };
}

async function realClick(point) {
  await x11.mouseMove(point.x, point.y);
  await x11.click(1);
}

describe('with no key and no session', { timeout: 90000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  test('the main window shows the sign-in screen without a title bar', async () => {
    // The credential store may still answer that it is not available: that counts as no key.
    const state = await viewDrawn(app);
    assert.deepEqual(state, { signIn: true, titleBar: false, grips: 8 });
  });

  test('the theme is applied with the carried typefaces', async () => {
    const theme = await app.evalAsync(`
      const done = arguments[arguments.length - 1];
      // Loading a face by name proves its file is carried by the app (nothing else is reachable).
      const faces = (font, text) =>
        document.fonts.load(font, text).then((list) => list.filter((f) => f.status === 'loaded').length, () => -1);
      Promise.all([faces('13px "Geist Variable"', 'Zenlark Ж ệ'), faces('11px "Geist Mono Variable"', 'Ctrl ─')]).then(
        ([sans, mono]) => {
          const root = getComputedStyle(document.documentElement);
          const body = getComputedStyle(document.body);
          done({
            canvas: root.getPropertyValue('--canvas').trim(),
            accent: root.getPropertyValue('--accent').trim(),
            family: body.fontFamily,
            sans,
            mono,
            background: body.backgroundImage,
          });
        });`);
    assert.equal(theme.canvas, '#0a0a0b');
    assert.equal(theme.accent, '#6366f1');
    assert.match(theme.family, /^"?Geist Variable"?,/);
    // Latin + Cyrillic + Vietnamese subsets of the sans; Latin + symbols of the mono.
    assert.ok(theme.sans >= 3 && theme.mono >= 2, `typefaces not loaded: ${JSON.stringify(theme)}`);
    assert.equal((theme.background.match(/radial-gradient/g) ?? []).length, 2, theme.background);
    assert.match(theme.background, /linear-gradient/);
  });

  test('a side panel slides in with the slow duration', async () => {
    const panel = await app.evalAsync(OPEN_PANEL_PROBE);
    assert.deepEqual([panel.reduced, panel.open, panel.name, panel.duration], [false, true, 'panel-enter', '0.26s']);
    await app.eval(`document.querySelector('[role="dialog"] [aria-label="Close (Esc)"]').click()`);
  });

  test('the overlay page is plain black', async () => {
    await app.switchToWindow(({ url }) => url.includes('#/overlay'));
    try {
      const page = await app.eval(`
        const html = getComputedStyle(document.documentElement);
        const body = getComputedStyle(document.body);
        return [html.backgroundColor, html.backgroundImage, body.backgroundColor, body.backgroundImage];`);
      assert.deepEqual(page, ['rgb(0, 0, 0)', 'none', 'rgb(0, 0, 0)', 'none']);
    } finally {
      await app.switchToWindow(({ url }) => !url.includes('#/overlay'));
    }
  });
});

describe('with reduced motion asked for by the desktop', { timeout: 90000 }, () => {
  let app;
  before(async () => {
    // GTK's animation switch is what the web view reports as prefers-reduced-motion.
    const profile = makeProfile(join(runRootDir(), `reduced-motion-${process.pid}`));
    mkdirSync(join(profile.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
    writeFileSync(join(profile.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    app = await startApp({ profile: profile.dir });
  });
  after(() => app?.stop());

  test('a side panel appears without sliding or fading', async () => {
    await viewDrawn(app, (s) => s.signIn);
    const panel = await app.evalAsync(OPEN_PANEL_PROBE);
    assert.equal(panel.reduced, true, 'the web view does not report reduced motion');
    assert.equal(panel.open, true);
    assert.equal(panel.name, 'panel-enter');
    assert.equal(panel.duration, '0s');
    assert.equal(panel.opacity, '1');
    assert.match(panel.transform, /^(none|matrix\(1, 0, 0, 1, 0, 0\))$/);
  });
});

describe('the title bar with a key stored', { timeout: 120000 }, () => {
  let app;
  let windowId;
  let skipReason = null;

  before(async () => {
    app = await startApp();
    await viewDrawn(app);
    const reply = await app.call('set_secret', { name: 'anthropicApiKey', value: 'sk-ant-e2e-shell' });
    if ('err' in reply) {
      skipReason = `set_secret failed, so no key can be stored: ${reply.err}`;
      return;
    }
    // The page reads the keys at start-up only.
    await app.eval('setTimeout(() => location.reload(), 0)');
    await sleep(200);
    await viewDrawn(app, (s) => s.titleBar);
    // Button positions are read once: the layout must not move under the click.
    await app.evalAsync('document.fonts.ready.then(() => arguments[arguments.length - 1](true))');
    windowId = await x11.findVisibleWindow(TITLE);
  });
  after(async () => {
    // The keyring is shared by the whole run: leave no key behind for later files.
    if (app && !skipReason) await app.call('delete_secret', { name: 'anthropicApiKey' }).catch(() => {});
    await app?.stop();
  });

  test('Minimize iconifies the window', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await realClick(await centreOf(app, windowId, 'Minimize'));
    await until('the window to be iconified', async () => {
      const state = await x11.windowProperty(windowId, '_NET_WM_STATE');
      return state.includes('_NET_WM_STATE_HIDDEN');
    });
    assert.equal((await x11.windowInfo(windowId)).viewable, false);

    await x11.xdotool('windowactivate', '--sync', String(windowId));
    await x11.waitWindow(windowId, (i) => i?.viewable);
  });

  test('Close hides the window and the process lives on', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const close = await centreOf(app, windowId, 'Close');
    assert.equal(
      await app.eval(`return document.querySelector('[aria-label="Close"]').title`),
      'Close to tray',
    );
    await realClick(close);
    const info = await x11.waitWindow(windowId, (i) => i === null || !i.viewable);
    assert.notEqual(info, null, 'the main window was destroyed instead of hidden');
    assert.ok(app.isRunning());
    assert.equal(app.exitCode(), null);
    assert.deepEqual(await app.call('get_overlay_image'), { ok: null });
  });
});
