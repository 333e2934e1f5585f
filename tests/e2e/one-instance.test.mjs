// One instance per desktop session: a second start brings the running app's main window
// forward and ends, and `gapplication action com.tolva.app capture` (what a key bound in
// the desktop's keyboard settings runs) captures like the global shortcut.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';
import { activateAction, startAgain, waitOwnsAppName } from './lib/desktop_bus.mjs';
import {
  captureByDrag, click, forgetAccount, quit, until, useAnthropicKey,
} from './lib/journey.mjs';

const HANDED_OVER = 'Zenlark is running already: its window comes to the front';
const BROUGHT_FORWARD = 'Started again: bringing the main window to the front';

const count = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;

describe('a second start of the program', { timeout: 120000 }, () => {
  let app;
  let mainId;

  before(async () => {
    app = await startApp();
    mainId = await x11.findVisibleWindow('Zenlark');
    await waitOwnsAppName(app);
  });

  after(async () => {
    await app?.stop();
  });

  test('brings back the main window closed to the tray and ends with 0 at once', async () => {
    await x11.requestClose(mainId);
    await x11.waitWindow(mainId, (info) => info && !info.viewable);

    const second = await startAgain(app);
    assert.equal(second.code, 0, `second start: code ${second.code}, signal ${second.signal}\n${second.stderr}`);
    assert.ok(second.ms < 10000, `the second start took ${second.ms} ms to end`);
    assert.match(second.stderr, new RegExp(HANDED_OVER));

    await x11.waitWindow(mainId, (info) => info?.viewable, 8000);
    assert.equal(await x11.findVisibleWindow('Zenlark'), mainId, 'a second main window appeared');
    assert.equal(count(app.logText(), BROUGHT_FORWARD), 1);
    assert.ok(app.isRunning());
  });

  test('restores the minimised main window', async () => {
    await x11.xdotool('windowminimize', '--sync', String(mainId));
    await x11.waitWindow(mainId, (info) => info && !info.viewable);
    assert.match(await x11.windowProperty(mainId, '_NET_WM_STATE'), /_NET_WM_STATE_HIDDEN/);

    const second = await startAgain(app);
    assert.equal(second.code, 0, second.stderr);

    await x11.waitWindow(mainId, (info) => info?.viewable, 8000);
    await until('the window manager to drop the hidden state', async () =>
      !/_NET_WM_STATE_HIDDEN/.test(await x11.windowProperty(mainId, '_NET_WM_STATE')));
    assert.equal(count(app.logText(), BROUGHT_FORWARD), 2);
  });
});

describe('the capture action', { timeout: 150000 }, () => {
  let app;
  let mainId;

  before(async () => {
    app = await startApp();
    await forgetAccount(app);
    await useAnthropicKey(app, 'sk-ant-e2e-action');
    mainId = await x11.findVisibleWindow('Zenlark');
    await waitOwnsAppName(app);
  });

  after(async () => {
    if (app) {
      await forgetAccount(app).catch(() => {});
      await quit(app);
    }
  });

  test('opens the overlay with the main window closed to the tray, and a drag gives the capture', async () => {
    await x11.requestClose(mainId);
    await x11.waitWindow(mainId, (info) => info && !info.viewable);

    await captureByDrag(app, { x: 240, y: 260 }, { x: 560, y: 500 }, { trigger: 'action', mainId });
    assert.match(app.logText(), /Capture action triggered/);
    const size = await app.eval(`
      const img = document.querySelector('img[alt="captured"]');
      return img && img.complete ? [img.naturalWidth, img.naturalHeight] : null;`);
    assert.deepEqual(size, [320, 240]);
  });

  test('is ignored while the shortcut is suspended for typing in the main window', async () => {
    // Focus in the capture's composer suspends the shortcut (the desktop's binding stands for it).
    const more = (line) => {
      const before = count(app.logText(), line);
      return () => until(`one more "${line}"`, () => count(app.logText(), line) > before);
    };
    const suspended = more('Global hotkey suspended');
    await click(app, { css: 'textarea' });
    await suspended();

    const ignored = more('Capture action ignored: the shortcut is suspended');
    const ran = await activateAction('capture');
    assert.equal(ran.code, 0, ran.stderr);
    await ignored();
    assert.equal(count(app.logText(), 'Capture action triggered'), 1);
    assert.deepEqual(await x11.visibleWindows('Tolva Overlay'), []);

    // Focus elsewhere resumes it, and the action captures again.
    const resumed = more('Global hotkey resumed');
    await app.eval('document.activeElement.blur()');
    await resumed();
    const triggered = more('Capture action triggered');
    assert.equal((await activateAction('capture')).code, 0);
    await triggered();
    await x11.findVisibleWindow('Tolva Overlay', 8000);
  });
});
