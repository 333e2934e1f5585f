// A notification area that starts after the app (a panel started late at log-on): the
// app says once that there is no tray, then registers its icon as soon as one appears,
// and again when it restarts. The icon works: its left click brings the window back.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, until } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';
import { WATCHER_NAME, gdbusCall, ownerPid, startWatcher } from './lib/desktop_bus.mjs';

const NO_TRAY_LINE =
  '[Tolva] tray init FAILED: The desktop offers no system tray (nothing owns org.kde.StatusNotifierWatcher on the ' +
  'session bus); the icon appears as soon as one starts.';

const count = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;

describe('a tray that starts after the app', { timeout: 120000 }, () => {
  let app;
  let watcher;

  before(async () => {
    assert.equal(await ownerPid(WATCHER_NAME), null, 'this session must start without a tray');
    app = await startApp();
    await app.waitForLog('[Tolva] started.');
  });

  after(async () => {
    await watcher?.stop().catch(() => {});
    await app?.stop();
  });

  test('gets the icon, which brings the closed main window back', async () => {
    assert.equal(count(app.logText(), NO_TRAY_LINE), 1, app.logText());

    watcher = await startWatcher();
    await until('the icon to register', 10000, () => watcher.items.length > 0);
    const item = watcher.items[0];
    assert.equal(item, `org.kde.StatusNotifierItem-${app.pid}-1`);
    assert.match(
      await gdbusCall(item, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id'),
      /'tolva-tray'/,
    );

    const mainId = await x11.findVisibleWindow('Zenlark');
    await x11.requestClose(mainId);
    await x11.waitWindow(mainId, (info) => info && !info.viewable);
    await gdbusCall(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
    await x11.waitWindow(mainId, (info) => info?.viewable, 8000);
  });

  test('registers again with a tray that restarts, and the failure line stays single', async () => {
    const item = watcher.items[0];
    await watcher.stop();
    watcher = await startWatcher();
    await until('the icon to register again', 10000, () => watcher.items.length > 0);
    assert.deepEqual(watcher.items, [item]);
    assert.equal(count(app.logText(), NO_TRAY_LINE), 1);
    assert.equal(count(app.logText(), 'tray init FAILED'), 1);
  });
});
