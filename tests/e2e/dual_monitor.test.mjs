// The overlay on a desktop with two monitors: it freezes and covers the monitor under
// the pointer, and follows the pointer to the other monitor on the next capture.
//
// Runs on its own Xorg server (dummy driver, two real monitors) with its own openbox,
// not on the suite's Xvfb. This file's process points DISPLAY at that server while it
// runs, so the x11 helpers and the app (through the driver's environment) use it; other
// files run in processes of their own and are not affected.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp } from './lib/app.mjs';
import { startDualXorg, startOpenbox } from './lib/xorg_dummy.mjs';
import * as x11 from './lib/x11.mjs';

const run = promisify(execFile);

const OVERLAY = 'Tolva Overlay';
const MAIN = 'Zenlark';
// One solid colour per monitor, so a frozen frame tells which monitor it came from.
const COLOURS = [
  [255, 96, 0],
  [0, 64, 255],
];

const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
const close = (a, b, tolerance = 40) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// The root background as one tile as wide as the desktop: the left monitor's columns in
// the first colour, the rest in the second.
async function paintMonitors(dir, [left, right]) {
  const width = right.x + right.width;
  const bytes = [];
  for (let x = 0; x < width; x += 8) bytes.push(x < left.x + left.width ? '0xff' : '0x00');
  // Xlib's XBM reader takes short lines only.
  const rows = [];
  for (let i = 0; i < bytes.length; i += 16) rows.push(bytes.slice(i, i + 16).join(','));
  const xbm = `#define m_width ${width}\n#define m_height 1\nstatic unsigned char m_bits[] = {\n${rows.join(',\n')}};\n`;
  const file = join(dir, 'monitors.xbm');
  writeFileSync(file, xbm);
  await run('xsetroot', ['-bitmap', file, '-fg', hex(COLOURS[0]), '-bg', hex(COLOURS[1])]);
}

// Decodes the overlay's frozen frame in the page; its size and corner pixels.
const DECODE_OVERLAY_IMAGE = `
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.tolva.postMessage({ cmd: 'get_overlay_image' }).then((reply) => {
    if (typeof reply.ok !== 'string') return done({ error: JSON.stringify(reply) });
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
      const w = img.naturalWidth, h = img.naturalHeight;
      done({ width: w, height: h, corners: [at(8, 8), at(w - 9, 8), at(8, h - 9), at(w - 9, h - 9)] });
    };
    img.onerror = () => done({ error: 'not a decodable JPEG' });
    img.src = 'data:image/jpeg;base64,' + reply.ok;
  });
`;

describe('the overlay on two monitors', { timeout: 180000 }, () => {
  let xorg, openbox, app, monitors;
  const suiteDisplay = process.env.DISPLAY;

  before(async () => {
    xorg = await startDualXorg();
    monitors = xorg.monitors;
    assert.equal(monitors.length, 2, `expected two monitors, got ${JSON.stringify(monitors)}`);
    process.env.DISPLAY = xorg.display;
    openbox = await startOpenbox(xorg.display, xorg.dir);
    await paintMonitors(xorg.dir, monitors);
    app = await startApp({ env: { DISPLAY: xorg.display } });
  });

  after(async () => {
    await app?.stop();
    await openbox?.stop();
    await xorg?.stop();
    if (suiteDisplay === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = suiteDisplay;
  });

  // Shows the overlay with the pointer inside monitor `index`; checks the window and
  // the frozen frame, and returns the overlay's window id.
  async function captureWithPointerOn(index) {
    const m = monitors[index];
    await x11.mouseMove(m.x + Math.round(m.width * 0.7), m.y + Math.round(m.height * 0.6));
    assert.deepEqual(await app.call('show_overlay'), { ok: null });

    const id = await x11.findVisibleWindow(OVERLAY, 5000);
    const info = await x11.waitWindow(
      id,
      (i) => i?.viewable && i.x === m.x && i.y === m.y && i.width === m.width && i.height === m.height,
      5000,
    );
    assert.deepEqual([info.x, info.y, info.width, info.height], [m.x, m.y, m.width, m.height]);
    assert.deepEqual(await app.call('get_overlay_scale'), { ok: 1 });
    assert.deepEqual(await x11.visibleWindows(MAIN), [], 'the main window is hidden while the overlay shows');

    const frame = await app.evalAsync(DECODE_OVERLAY_IMAGE);
    assert.equal(frame.error, undefined, frame.error);
    assert.deepEqual([frame.width, frame.height], [m.width, m.height], 'frozen at the monitor’s native size');
    for (const pixel of frame.corners) {
      assert.ok(close(pixel, COLOURS[index]), `frame pixel ${pixel} should be monitor ${index}'s ${COLOURS[index]}`);
    }
    return id;
  }

  test('the main window opens within one monitor, not across both', async () => {
    const id = await x11.findVisibleWindow(MAIN);
    const info = await x11.windowInfo(id);
    assert.ok(
      monitors.some((m) => info.x >= m.x && info.x + info.width <= m.x + m.width),
      `main window at ${info.x},${info.y} lies within one monitor`,
    );
  });

  test('with the pointer on the right monitor the overlay covers exactly that monitor', async () => {
    await captureWithPointerOn(1);
  });

  test('with the pointer back on the left monitor the next capture moves the overlay there', async () => {
    const overlay = await captureWithPointerOn(0);
    // Still one overlay window, and nothing of it left on the right monitor.
    assert.deepEqual(await x11.visibleWindows(OVERLAY), [overlay]);
  });

  test('hide_overlay hides the overlay and brings the main window back', async () => {
    const overlay = await x11.findVisibleWindow(OVERLAY);
    assert.deepEqual(await app.call('hide_overlay'), { ok: null });
    await x11.waitWindow(overlay, (i) => !i?.viewable, 5000);
    const main = await x11.findVisibleWindow(MAIN, 5000);
    await x11.waitWindow(main, (i) => i?.viewable, 5000);
  });
});
