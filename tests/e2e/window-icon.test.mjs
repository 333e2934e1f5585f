// Both windows carry the app's own icon (the one built into the executable), as the
// window manager reads it: _NET_WM_ICON, before any install put it in an icon theme.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';

// assets/icons/logo.svg at 64 pixels: a rounded square with a diagonal gradient from
// #7c6cff (top left) to #3fb8d6 (bottom right), a white star in the middle and
// transparent corners. The tray's icon is a flat #5b4ee6, so the gradient tells them apart.
const near = (got, want, tolerance = 14) => want.every((v, i) => Math.abs(got[i] - v) <= tolerance);

function assertIsTheAppIcon(icons, which) {
  const sizes = icons.map((i) => `${i.width}x${i.height}`);
  for (const size of ['16x16', '32x32', '48x48', '64x64', '128x128']) {
    assert.ok(sizes.includes(size), `${which} window: no ${size} icon among ${sizes.join(' ')}`);
  }
  const icon = icons.find((i) => i.width === 64);
  const samples = {
    corner: icon.pixel(0, 0),
    star: icon.pixel(32, 32),
    left: icon.pixel(10, 32),
    right: icon.pixel(54, 32),
  };
  const seen = JSON.stringify(samples);
  assert.equal(samples.corner[3], 0, `${which} window: transparent corner ${seen}`);
  assert.ok(near(samples.star, [255, 255, 255, 255]), `${which} window: white star ${seen}`);
  assert.ok(near(samples.left, [105, 132, 242, 255]), `${which} window: gradient, left ${seen}`);
  assert.ok(near(samples.right, [82, 160, 227, 255]), `${which} window: gradient, right ${seen}`);
}

describe('window icon', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('the main window and the overlay carry the app icon', async () => {
    const mainId = await x11.findVisibleWindow('Zenlark');
    assertIsTheAppIcon(await x11.windowIcons(mainId), 'main');

    assert.deepEqual(await app.call('show_overlay', {}), { ok: null });
    const overlayId = await x11.findVisibleWindow('Tolva Overlay', 5000);
    assertIsTheAppIcon(await x11.windowIcons(overlayId), 'overlay');
    assert.deepEqual(await app.call('hide_overlay'), { ok: null });
  });
});
