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
import { grabScreen } from './lib/screen.mjs';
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
const ACCENT = [0x81, 0x8c, 0xf8];
// Outside a selection the overlay darkens the picture by 60 %.
const dimmed = (c) => c.map((v) => Math.round(v * 0.4));
// The middle of a stripe: JPEG blurs the colour at a stripe's edges.
const stripeMiddle = (x) => Math.floor(x / STRIPE) * STRIPE + STRIPE / 2;

/**
 * What the screen shows of a selection from (x0, y0) to (x1, y1), in screen pixels of a
 * 1:1 overlay at the origin: its border in the accent colour, the picture undimmed
 * inside and dimmed outside. Returns the reasons it is not (yet) there; none when it is.
 */
function selectionShownProblems(screen, { x0, y0, x1, y1 }) {
  const problems = [];
  // The frame is a 1-pixel line on the box's edge; look a pixel either side of it, away
  // from the handles in the middle of each edge and at the corners.
  const near = (xs, ys) => xs.some((x) => ys.some((y) => close(screen.at(x, y), ACCENT, 30)));
  const qy = y0 + Math.round((y1 - y0) / 4);
  const qx = x0 + Math.round((x1 - x0) / 4);
  if (!near([x0 - 1, x0, x0 + 1], [qy])) problems.push(`no border at the left edge (${x0}, ${qy})`);
  if (!near([qx], [y0 - 1, y0, y0 + 1])) problems.push(`no border at the top edge (${qx}, ${y0})`);
  for (const x of [stripeMiddle(x0 + 120), stripeMiddle(x0 + 152)]) {
    const y = y0 + 80;
    if (!close(screen.at(x, y), stripeColour(x))) problems.push(`inside (${x}, ${y}) is ${screen.at(x, y)}, not undimmed`);
  }
  for (const x of [stripeMiddle(80), stripeMiddle(112)]) {
    const y = y1 + 60;
    if (!close(screen.at(x, y), dimmed(stripeColour(x)), 25))
      problems.push(`outside (${x}, ${y}) is ${screen.at(x, y)}, not dimmed by 60 %`);
  }
  return problems;
}

async function waitFor(fn, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

describe('capturing a region of the screen', { timeout: 240000 }, () => {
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

  test('the first drag after the overlay appears is drawn on screen while the button is held', async () => {
    assert.deepEqual(await app.call('show_overlay', {}), { ok: null });
    const overlayId = await x11.findVisibleWindow('Tolva Overlay', 5000);
    const box = { x0: 200, y0: 300, x1: 600, y1: 520 };
    await x11.mouseMove(box.x0, box.y0);
    await x11.mouseDown();
    for (let i = 1; i <= 8; i++) {
      await x11.mouseMove(box.x0 + ((box.x1 - box.x0) * i) / 8, box.y0 + ((box.y1 - box.y0) * i) / 8);
    }
    // The button stays down: the user is mid-drag and must see the box follow the mouse.
    let problems = ['no screen read yet'];
    const deadline = Date.now() + 60000;
    while (problems.length && Date.now() < deadline) {
      problems = selectionShownProblems(await grabScreen(), box);
      if (problems.length) await sleep(100);
    }
    assert.deepEqual(problems, [], 'the selection on screen during the drag');
    // Shown because the user acted on the overlay, not because the host gave up waiting
    // for the page with the frozen frame still painted over it.
    assert.doesNotMatch(app.logText(), /did not confirm its frame/);
    await x11.mouseUp();
    await waitFor(() => app.eval('return window.__captured.length === 1'), 30000, 'image-captured in the main window');
    await x11.waitWindow(overlayId, (info) => !info?.viewable, 10000);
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
    const before = await app.eval('return window.__captured.length');
    await x11.drag({ x: 200, y: 300 }, { x: 400, y: 450 });
    await waitFor(
      () => app.eval(`return window.__captured.length === ${before + 1}`),
      5000,
      'image-captured in the main window',
    );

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
