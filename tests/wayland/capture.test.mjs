// Capture on a Wayland desktop (run by tests/wayland/run.sh inside headless sway): the
// picture comes from the real screenshot portal, the overlay goes full screen on the
// chosen monitor, a drag on it sends the region to the main window, and the region's
// pixels are what the compositor showed there. Without a portal the capture ends in a
// sentence in the conversation's error line, never in a picture.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, runRootDir, until, REPO_ROOT } from '../e2e/lib/app.mjs';
import { webDriver, useAnthropicKey, forgetAccount } from '../e2e/lib/journey.mjs';
import { RECORD_CAPTURES } from '../e2e/lib/pageScripts.mjs';

const run = promisify(execFile);

// The layout session.sh set up: HEADLESS-1 (1280x720, scale 1) and, right of it,
// HEADLESS-2 (1280x720 pixels at scale 2: 640x360 layout pixels).
const SCALED = { name: 'HEADLESS-2', x: 1280, y: 0, width: 640, height: 360, scale: 2 };

async function swaymsg(...args) {
  const { stdout } = await run('swaymsg', ['-r', ...args]);
  return JSON.parse(stdout);
}

// Every window in sway's tree, with the output it is on.
async function windows() {
  const out = [];
  const walk = (node, output) => {
    const here = node.type === 'output' ? node.name : output;
    if ((node.type === 'con' || node.type === 'floating_con') && (node.app_id || node.shell))
      out.push({ ...node, output: here });
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child, here);
  };
  walk(await swaymsg('-t', 'get_tree'), null);
  return out;
}

const byTitle = async (title, pid) => (await windows()).find((w) => w.name === title && w.pid === pid);

// Loads a picture (base64 PNG or JPEG) in the page and reads pixels at `points`.
const SAMPLE = `
  const [src, points, done] = arguments;
  const img = new Image();
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    done({ width: img.naturalWidth, height: img.naturalHeight,
           samples: points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3))) });
  };
  img.onerror = () => done({ error: 'not a decodable picture' });
  img.src = src;
`;

const sample = (app, src, points) => app.evalAsync(SAMPLE, src, points);
const close = (a, b, tolerance = 40) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Compares `picture` at `points` with the reference at the same points shifted by
// `offset`, only where the reference is flat 4 pixels either side: JPEG blurs edges.
async function compareWithReference(app, reference, picture, points, offset = [0, 0]) {
  const at = (dx) => points.map(([x, y]) => [x + offset[0] + dx, y + offset[1]]);
  const [left, mid, right] = [await sample(app, reference, at(-4)), await sample(app, reference, at(0)), await sample(app, reference, at(4))];
  const got = await sample(app, picture, points);
  let compared = 0;
  points.forEach(([x, y], i) => {
    if (!close(left.samples[i], mid.samples[i], 4) || !close(right.samples[i], mid.samples[i], 4)) return;
    compared += 1;
    assert.ok(close(got.samples[i], mid.samples[i]), `(${x},${y}): ${got.samples[i]}, the compositor showed ${mid.samples[i]}`);
  });
  assert.ok(compared >= points.length / 2, `only ${compared} of ${points.length} points lie inside a stripe`);
  return { got, shown: mid };
}

// A drag with the page's own input (WebDriver pointer actions), in CSS pixels of the page.
async function drag(app, from, to) {
  const move = (p, duration) => ({ type: 'pointerMove', duration, origin: 'viewport', x: p.x, y: p.y });
  const mid = { x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2) };
  await webDriver(app, 'POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          move(from, 0),
          { type: 'pointerDown', button: 0 },
          move(mid, 50),
          move(to, 50),
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
}

describe('capture through the screenshot portal on Wayland', { timeout: 180000 }, () => {
  let app;
  let reference; // what the compositor shows on HEADLESS-2 without our windows

  before(async () => {
    const dir = join(runRootDir(), 'wayland-capture');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'reference.png');
    await run('grim', ['-o', SCALED.name, file]);
    reference = 'data:image/png;base64,' + readFileSync(file).toString('base64');
    // New windows open on the focused output: the main window goes to the scaled one.
    await swaymsg('focus', 'output', SCALED.name);
    app = await startApp();
    const listening = await app.evalAsync(RECORD_CAPTURES);
    assert.equal(typeof listening.ok, 'number', JSON.stringify(listening));
  });

  after(async () => {
    await app?.stop();
  });

  test('the windows are native Wayland windows', async () => {
    const main = await until('the main window in sway', 10000, () => byTitle('Zenlark', app.pid));
    assert.equal(main.shell, 'xdg_shell', 'not XWayland');
    assert.equal(main.app_id, 'com.tolva.app');
    assert.equal(main.output, SCALED.name);
    assert.ok(!process.env.DISPLAY, 'the session has no X server');
  });

  test('the overlay covers the main window\'s monitor with its picture; a drag sends that monitor\'s pixels', async () => {
    const ref = await sample(app, reference, [[0, 0]]);
    assert.deepEqual([ref.width, ref.height], [SCALED.width * SCALED.scale, SCALED.height * SCALED.scale]);

    assert.deepEqual(await app.call('show_overlay', {}), { ok: null });
    const overlay = await until('the overlay full screen', 10000, async () => {
      const w = await byTitle('Tolva Overlay', app.pid);
      return w?.visible && w.fullscreen_mode === 1 ? w : null;
    });
    assert.equal(overlay.output, SCALED.name);
    assert.deepEqual(
      [overlay.rect.x, overlay.rect.y, overlay.rect.width, overlay.rect.height],
      [SCALED.x, SCALED.y, SCALED.width, SCALED.height],
    );
    // A hidden window is unmapped: sway drops it from the tree.
    assert.ok(!(await byTitle('Zenlark', app.pid))?.visible, 'the main window is hidden while selecting');

    // The frozen picture is the whole monitor at its own pixels, as the compositor drew it.
    const frame = await app.call('get_overlay_image', {});
    assert.match(frame.ok, /^\/9j\//);
    const points = [];
    for (let x = 20; x < 1280; x += 97) points.push([x, 333]);
    const frozen = await compareWithReference(app, reference, 'data:image/jpeg;base64,' + frame.ok, points);
    assert.deepEqual([frozen.got.width, frozen.got.height], [1280, 720]);

    // Drag 100 x 80 CSS pixels from (50, 40): the region is 200 x 160 pixels at scale 2.
    await app.switchToWindow(({ url }) => url.includes('#/overlay'));
    await until('the frozen picture in the overlay page', 5000, () =>
      app.eval(`return [...document.images].some((i) => i.src.startsWith('data:image/jpeg;base64,') && i.complete)`));
    await drag(app, { x: 50, y: 40 }, { x: 150, y: 120 });
    await app.switchToWindow(({ url }) => !url.includes('#/overlay'));
    await until('image-captured in the main window', 10000, () => app.eval('return window.__captured.length === 1'));

    await until('the overlay gone and the main window back', 10000, async () =>
      !(await byTitle('Tolva Overlay', app.pid))?.visible && (await byTitle('Zenlark', app.pid))?.visible);

    const payload = await app.eval('return window.__captured[0]');
    const xs = [5, 21, 37, 53, 69, 85, 101, 117, 133, 149, 165, 181, 195];
    const region = await compareWithReference(
      app, reference, 'data:image/jpeg;base64,' + payload, xs.map((x) => [x, 80]), [100, 80]);
    assert.deepEqual([region.got.width, region.got.height], [200, 160]);
    // The stripes really differ across the region, so a shifted cut cannot pass.
    assert.ok(new Set(region.shown.samples.map(String)).size > 1, 'the reference shows a pattern under the region');
  });
});

// A session bus with nothing to activate on it (so no portal), plus a keyring, so the
// app signs in and shows its working view.
async function startBareBus() {
  const dir = join(runRootDir(), `bare-bus-${Date.now()}`);
  mkdirSync(join(dir, 'runtime'), { recursive: true, mode: 0o700 });
  const daemon = spawn(
    'dbus-daemon',
    ['--config-file', join(REPO_ROOT, 'host/tests/platform/bare-session.conf'), '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let text = '';
  const address = await until('the bare bus', 5000, () => {
    text += daemon.stdout.read()?.toString() ?? '';
    return text.includes('\n') ? text.split('\n')[0].trim() : null;
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: join(dir, 'runtime') };
  await run('sh', ['-c', 'printf zenlark-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null'], { env });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

describe('capture on Wayland without a screenshot portal', { timeout: 120000 }, () => {
  let app, bus;

  before(async () => {
    bus = await startBareBus();
    // Nothing may answer for Anthropic: only the capture's own failure is in play.
    app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TOLVA_ANTHROPIC_BASE_URL: 'http://127.0.0.1:9' } });
    await forgetAccount(app);
    await useAnthropicKey(app, 'sk-ant-wayland-test');
    // The error line belongs to a conversation: start one with an earlier picture, as a
    // capture that worked before would have.
    await app.eval(`
      const canvas = document.createElement('canvas');
      canvas.width = 64; canvas.height = 48;
      canvas.getContext('2d').fillRect(0, 0, 64, 48);
      window.__tolvaBridge.deliver('image-captured', canvas.toDataURL('image/jpeg').split(',')[1]);`);
    await until('the conversation', 10000, () => app.eval(`return document.querySelector('img[alt="captured"]') !== null`));
  });

  after(async () => {
    await app?.stop();
    bus?.stop();
  });

  test('the capture button ends in the sentence in the error line; no overlay, the main window stays', async () => {
    await app.eval(`document.querySelector('.capture-button').click()`);
    const line = await until('the error line', 15000, () =>
      app.eval(`return document.querySelector('[role="alert"]')?.textContent.trim() ?? null`));
    assert.match(line, /Screen capture needs the desktop's screenshot portal/);
    assert.match(line, /\.$/, 'a finished sentence');
    await sleep(300); // anything the failed capture might still show would be up by now
    const overlay = await byTitle('Tolva Overlay', app.pid);
    assert.ok(!overlay?.visible, 'no overlay shown');
    assert.equal((await byTitle('Zenlark', app.pid))?.visible, true, 'the main window is back to show the reason');
    assert.equal((await app.call('get_overlay_image', {})).ok ?? null, null, 'no picture was kept');
  });
});
