// The capture path end to end: a known picture on screen, show_overlay, a real mouse
// drag on the overlay, and the cropped region arriving in the main window.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, runRootDir } from './lib/app.mjs';
import * as x11 from './lib/x11.mjs';
import { RECORD_CAPTURES } from './lib/pageScripts.mjs';

const run = promisify(execFile);

// The root window is tiled with 32-pixel vertical stripes of two colours, so a region's
// pixels tell where it was cut from.
const STRIPE = 32;
const FG = [255, 96, 0];
const BG = [0, 64, 255];
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

async function paintStripes() {
  // XBM: LSB first, so each row's first four bytes are its 32 left pixels.
  const row = '0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00';
  const xbm = `#define s_width 64\n#define s_height 2\nstatic unsigned char s_bits[] = {\n   ${row},\n   ${row}};\n`;
  const file = join(runRootDir(), 'stripes.xbm');
  writeFileSync(file, xbm);
  await run('xsetroot', ['-bitmap', file, '-fg', hex(FG), '-bg', hex(BG)]);
}

const stripeColour = (screenX) => (Math.floor(screenX / STRIPE) % 2 === 0 ? FG : BG);

// Decodes the newest capture in the page and samples pixels along its middle row.
const DECODE_LAST = `
  const done = arguments[arguments.length - 1];
  const xs = arguments[0];
  const payload = window.__captured[window.__captured.length - 1];
  const img = new Image();
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const y = Math.floor(img.naturalHeight / 2);
    const samples = xs.map((x) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)));
    done({ width: img.naturalWidth, height: img.naturalHeight, head: payload.slice(0, 4), samples });
  };
  img.onerror = () => done({ error: 'not a decodable JPEG' });
  img.src = 'data:image/jpeg;base64,' + payload;
`;

const close = (a, b, tolerance = 40) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

async function waitFor(fn, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

describe('capturing a region of the screen', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    await paintStripes();
    app = await startApp();
    const listening = await app.evalAsync(RECORD_CAPTURES);
    assert.equal(typeof listening.ok, 'number', JSON.stringify(listening));
  });

  after(async () => {
    await app?.stop();
  });

  test('show_overlay freezes the screen, a drag sends the region, the main window gets it', async () => {
    const mainId = await x11.findVisibleWindow('Zenlark');
    assert.deepEqual(await app.call('show_overlay', {}), { ok: null });

    const overlayId = await x11.findVisibleWindow('Tolva Overlay', 5000);
    const overlay = await x11.windowInfo(overlayId);
    assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [0, 0, 1920, 1080]);
    assert.equal((await x11.windowInfo(mainId)).viewable, false, 'the main window is hidden while selecting');
    const frame = await app.call('get_overlay_image', {});
    assert.match(frame.ok, /^\/9j\//, 'the overlay image is a base64 JPEG');

    // The overlay page shows the frozen frame.
    await app.switchToWindow(({ url }) => url.includes('#/overlay'));
    await waitFor(
      () => app.eval(`return [...document.images].some((i) => i.src.startsWith('data:image/jpeg;base64,') && i.complete)`),
      5000,
      'the frozen picture in the overlay page',
    );
    await app.switchToWindow(({ url }) => !url.includes('#/overlay'));

    // Drag from (200, 300) to (400, 450): a 200 × 150 region at scale 1.
    await x11.drag({ x: 200, y: 300 }, { x: 400, y: 450 });
    await waitFor(() => app.eval('return window.__captured.length === 1'), 5000, 'image-captured in the main window');

    await x11.waitWindow(overlayId, (info) => !info?.viewable, 5000);
    await x11.waitWindow(mainId, (info) => info?.viewable, 5000);

    const xs = [8, 40, 72, 104, 136, 168, 190];
    const region = await app.evalAsync(DECODE_LAST, xs);
    assert.equal(region.error, undefined);
    assert.equal(region.head, '/9j/', 'the payload is bare base64 JPEG, no data: prefix');
    assert.deepEqual([region.width, region.height], [200, 150]);
    xs.forEach((x, i) => {
      const expected = stripeColour(200 + x);
      assert.ok(close(region.samples[i], expected), `pixel ${x}: ${region.samples[i]} should be near ${expected}`);
    });
  });

  test('Escape cancels: the overlay goes away, the main window comes back, nothing is sent', async () => {
    const mainId = await x11.findVisibleWindow('Zenlark');
    const before = await app.eval('return window.__captured.length');
    assert.deepEqual(await app.call('show_overlay', {}), { ok: null });
    const overlayId = await x11.findVisibleWindow('Tolva Overlay', 5000);
    await x11.mouseMove(300, 300);
    await x11.key('Escape');
    await x11.waitWindow(overlayId, (info) => !info?.viewable, 5000);
    await x11.waitWindow(mainId, (info) => info?.viewable, 5000);
    await sleep(200);
    assert.equal(await app.eval('return window.__captured.length'), before);
  });

  test('the global shortcut Ctrl+Shift+B, pressed from another client, starts a capture', async () => {
    const mainId = await x11.findVisibleWindow('Zenlark');
    await x11.key('ctrl+shift+b');
    const overlayId = await x11.findVisibleWindow('Tolva Overlay', 5000);
    assert.equal((await x11.windowInfo(mainId)).viewable, false);
    assert.match(app.logText(), /Capture hotkey triggered/);
    // The overlay takes the keyboard focus right after it is shown.
    await waitFor(async () => Number(await x11.xdotool('getactivewindow')) === overlayId, 5000, 'the overlay to take focus');
    await x11.key('Escape');
    await x11.waitWindow(overlayId, (info) => !info?.viewable, 5000);
    await x11.waitWindow(mainId, (info) => info?.viewable, 5000);
  });
});
