// Capture latency of the whole app, started by show_overlay and by the global shortcut,
// alternating with `flameshot gui` on the same display for comparison; the figures also
// go to $BENCH_RESULTS/capture.json for bench/summary.mjs. Run through bench/capture.sh, which provides the display (3840×2160), D-Bus session,
// keyring and the X probe ($CAPTURE_PROBE, built from bench/capture_probe.cpp).
//   node bench/capture.mjs [runs]    (default 7 rounds, plus one warm-up round)
import { execFile, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, runRootDir, startApp } from '../tests/e2e/lib/app.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';
import { median, slowest, writeResult } from './results.mjs';
import { formatReport, profiling, recordSystem } from './profile.mjs';

const run = promisify(execFile);
const runs = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 7);
const PROBE = process.env.CAPTURE_PROBE;
const OVERLAY_TITLE = 'Tolva Overlay';
const MAIN_TITLE = 'Zenlark';

// Node's hrtime is CLOCK_MONOTONIC, the probe's clock.
const monoMs = () => Number(process.hrtime.bigint()) / 1e6;

// Two colours for the probe patch, swapped every run so a stale frame shows up as the
// other colour. The overlay dims the frame with 45 % black.
const COLOURS = [
  [48, 144, 224],
  [224, 128, 48],
];
const dim = (c) => c.map((v) => Math.round(v * 0.55));
const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');
const unhex = (h) => [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const TOL = 12;

// ---- the probe ----

async function probeNow() {
  const { stdout } = await run(PROBE, ['now']);
  return Number(stdout.split(' ')[1]) / 1e6;
}

function startWatch(args) {
  const child = spawn(PROBE, ['watch', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = [];
  let waiters = [];
  let ended = false;
  const settle = () => {
    waiters = waiters.filter((w) => {
      const ev = events.find((e) => e.what === w.what);
      if (!ev && !ended) return true;
      w.resolve(ev ?? null);
      return false;
    });
  };
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [what, t, ...rest] = line.split(' ');
    events.push({ what, t: Number(t) / 1e6, rest, line });
    settle();
  });
  const exited = new Promise((resolve) => child.once('exit', resolve)).then(() => {
    ended = true;
    settle();
  });
  return {
    events,
    // The first line of that kind; null if the probe ended (or `ms` passed) without it.
    wait(what, ms = 20000) {
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(null), ms);
        waiters.push({ what, resolve: (ev) => (clearTimeout(timer), resolve(ev)) });
        settle();
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

let screen;
let patch;
async function paint(colour) {
  await run(PROBE, ['paint', ...[patch.x, patch.y, patch.w, patch.h].map(String), hex(colour)]);
}

// ---- page clock ----

// The page's wall clock (timeOrigin + now) against our monotonic clock: the sample with
// the shortest round trip wins. pageMs = monoMs + offset.
async function pageClock(app) {
  let best;
  for (let i = 0; i < 5; i++) {
    const a = monoMs();
    const p = await app.eval('return performance.timeOrigin + performance.now()');
    const b = monoMs();
    if (!best || b - a < best.rtt) best = { rtt: b - a, offset: p - (a + b) / 2 };
  }
  return best;
}

const RECORD_CAPTURES = `
  const done = arguments[arguments.length - 1];
  window.__benchCaptured = [];
  window.__benchWaiters = [];
  const bridge = window.__tolvaBridge;
  const deliver = bridge.deliver.bind(bridge);
  bridge.deliver = (event, payload) => {
    const at = performance.timeOrigin + performance.now();
    deliver(event, payload);
    if (event === 'image-captured') {
      window.__benchCaptured.push({ at, after: performance.timeOrigin + performance.now(),
        length: typeof payload === 'string' ? payload.length : -1 });
      for (const w of window.__benchWaiters.splice(0)) w();
    }
  };
  window.webkit.messageHandlers.tolva.postMessage({ cmd: 'event_listen', args: { event: 'image-captured' } }).then(done);
`;

const TRIGGER = `
  const done = arguments[arguments.length - 1];
  const posted = performance.timeOrigin + performance.now();
  window.webkit.messageHandlers.tolva.postMessage({ cmd: 'show_overlay', args: {} }).then(
    (reply) => done({ posted, replied: performance.timeOrigin + performance.now(), reply }),
    (e) => done({ posted, rejected: String(e) }));
`;

// Waits inside the page (no polling, which would compete with the overlay page for the
// web process) for the count-th capture; null after ms.
const WAIT_CAPTURED = `
  const done = arguments[arguments.length - 1];
  const [count, ms] = arguments;
  const check = () => {
    if (window.__benchCaptured.length < count) return false;
    done(window.__benchCaptured[count - 1]);
    return true;
  };
  if (!check()) {
    window.__benchWaiters.push(check);
    setTimeout(() => { if (!check()) done(null); }, ms);
  }
`;

function waitCaptured(app, count, ms) {
  return app.evalAsync(WAIT_CAPTURED, count, ms);
}

// ---- Zenlark ----

// Set with the screen size: 600,500 → 1400,1100 (800×600) on 3840×2160.
let DRAG_FROM;
let DRAG_TO;

// xdotool itself, with room for an X server that takes seconds to answer under load (the
// e2e helpers give up after 10 s).
const xdo = (...args) => run('xdotool', args, { timeout: 60000 });
const input = {
  key: (combo) => xdo('key', '--clearmodifiers', combo),
  mouseMove: (x, y) => xdo('mousemove', '--sync', String(x), String(y)),
  mouseDown: () => xdo('mousedown', '1'),
  mouseUp: () => xdo('mouseup', '1'),
};

// `xdotool mousemove --sync` fails when the pointer is already there.
async function moveTo({ x, y }) {
  const at = await x11.pointer();
  if (at.x !== x || at.y !== y) await input.mouseMove(x, y);
}

// In the overlay page: when "overlay-frame" arrives, when the mouse button is released and
// when a command is posted, for the breakdown of the two measures.
const RECORD_OVERLAY = `
  const stamp = () => performance.timeOrigin + performance.now();
  const marks = (window.__benchMarks = { frames: [], downs: [], ups: [], posts: [] });
  const bridge = window.__tolvaBridge;
  const deliver = bridge.deliver.bind(bridge);
  bridge.deliver = (event, payload) => {
    const at = stamp();
    deliver(event, payload);
    if (event === 'overlay-frame') {
      marks.frames.push({ at, after: stamp(), length: typeof payload === 'string' ? payload.length : -1 });
    }
  };
  window.addEventListener('mousedown', () => marks.downs.push(stamp()), true);
  window.addEventListener('mouseup', () => marks.ups.push(stamp()), true);
  const handler = window.webkit.messageHandlers.tolva;
  const post = handler.postMessage.bind(handler);
  let wrapped = false;
  try {
    Object.defineProperty(handler, 'postMessage', {
      configurable: true,
      value: (message) => {
        marks.posts.push({ at: stamp(), cmd: message && message.cmd });
        return post(message);
      },
    });
    wrapped = handler.postMessage !== post;
  } catch (e) {}
  return { wrapped };
`;

const isOverlayUrl = ({ url }) => url.includes('#/overlay');
const isMainUrl = ({ url }) => !url.includes('#/overlay');

// Names what the overlay showed at the probe point, against this run's colours.
function label(rgb, colour, previous) {
  if (near(rgb, dim(colour), TOL)) return 'new';
  if (near(rgb, dim(previous), TOL)) return 'STALE';
  if (near(rgb, colour, TOL)) return 'undimmed';
  if (near(rgb, [0, 0, 0], 6)) return 'black';
  if (near(rgb, [246, 245, 244], 4)) return 'gtk-bg';
  return hex(rgb);
}

const HOTKEY = 'ctrl+shift+b';
// The host's fallback when the overlay page never says it has drawn the frame.
const FALLBACK = /did not confirm its frame/g;
// The overlay page's note that it has drawn the frame (overlay_frame_ready, or a
// successor of that name).
const CONFIRMATION = /ready|painted|confirm/i;
// The host's own note (debug level) of what uncovered the page: its confirmation, or the
// user's first pointer move or press over the still.
const HANDED_OVER = /overlay page (confirmed its frame|shown on pointer input)/;

// The main window suspends the shortcut while its keyboard focus is in a text field (as
// after a capture, in the question box). A user who presses the shortcut is in another
// application: the main window is closed to the tray first (the page sees its window
// lose the focus and resumes the shortcut), and the host must have resumed it.
async function shortcutArmed(app) {
  const state = () => [...app.logText().matchAll(/Global hotkey (suspended|resumed)/g)].at(-1)?.[1] ?? 'resumed';
  await x11.requestCloseByTitle(MAIN_TITLE).catch(() => {});
  const deadline = Date.now() + 3000;
  let blurred = false;
  while (Date.now() < deadline) {
    const shown = await x11.visibleWindows(MAIN_TITLE);
    if (!shown.length && state() === 'resumed') return true;
    if (!shown.length && !blurred && Date.now() > deadline - 2000) {
      // The page kept its text field focused although its window went away.
      await app.eval('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
      blurred = true;
    }
    await sleep(50);
  }
  return false;
}

/** CPU time (ms) of every process on the machine, summed by process name. */
function cpuByName() {
  const out = {};
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
const CLOCK_TICKS = 100;
const REST_MS = 3000;

// What the overlay costs while the user only looks at it: shown, left alone until the
// host has handed it to its page, then the machine's CPU time over REST_MS, by process.
async function overlayAtRest(app) {
  await app.evalAsync(TRIGGER);
  await x11.findVisibleWindow(OVERLAY_TITLE, 15000);
  await sleep(2500);  // past the host's 2 s fallback: the page itself is on screen
  const before = cpuByName();
  await sleep(REST_MS);
  const after = cpuByName();
  await cancelCapture(app);
  return Object.entries(after)
    .map(([name, ms]) => ({ name, ms: Math.round(ms - (before[name] ?? 0)) }))
    .filter((p) => p.ms >= 30)
    .sort((a, b) => b.ms - a.ms);
}

async function cancelCapture(app) {
  if ((await x11.visibleWindows(OVERLAY_TITLE)).length) {
    await input.key('Escape').catch(() => {});
    const deadline = Date.now() + 10000;
    while ((await x11.visibleWindows(OVERLAY_TITLE)).length && Date.now() < deadline) await sleep(100);
  }
  await app.call('hide_overlay');
  await x11.findVisibleWindow(MAIN_TITLE, 15000);
}

// One capture. `trigger`: 'command' posts show_overlay from the main page through
// WebDriver; 'shortcut' presses the global shortcut with xdotool. Then the drag.
async function zenlarkRun(app, { seq, trigger, captured }) {
  const colour = COLOURS[seq % 2];
  const previous = COLOURS[(seq + 1) % 2];
  const r = { seq, trigger, problems: [] };
  const logFrom = app.logText().length;
  await paint(colour);
  await moveTo(DRAG_FROM);
  const clock = await pageClock(app);
  r.clockRtt = clock.rtt;
  if (trigger === 'shortcut' && !(await shortcutArmed(app))) {
    r.problems.push('the main window did not close, or the shortcut stayed suspended (no "Global hotkey resumed")');
    return r;
  }
  const early = (await x11.visibleWindows(OVERLAY_TITLE)).length;
  await sleep(300);

  const probe = startWatch([
    '--name', OVERLAY_TITLE, '--x', String(patch.px), '--y', String(patch.py),
    '--expect', hex(dim(colour)), '--tol', String(TOL), '--unmap', '--timeout', '60000',
  ]);
  if (early) r.problems.push('the overlay was already visible before the trigger');
  try {
    if (!(await probe.wait('ready', 15000))) throw new Error('probe did not start');

    // 1. trigger → overlay mapped → new frame painted.
    const t0 = monoMs();
    r.t0 = t0;
    if (trigger === 'command') {
      const answer = await app.evalAsync(TRIGGER);
      r.reply = monoMs() - t0;
      if (answer.rejected || !answer.reply || 'err' in answer.reply) {
        r.problems.push(`show_overlay: ${JSON.stringify(answer)}`);
      }
      const posted = answer.posted - clock.offset;
      r.postDelay = posted - t0;
      r.posted = posted;
    } else {
      await input.key(HOTKEY);
      r.xdotoolKey = monoMs() - t0;
    }
    const map = await probe.wait('map', 30000);
    const match = await probe.wait('match', 30000);
    if (map) {
      r.map = map.t - t0;
      r.tMap = map.t;
      if (r.posted !== undefined) r.postToMap = map.t - r.posted;
    } else r.problems.push('overlay window was never mapped');
    if (match) {
      r.frame = match.t - t0;
      if (r.posted !== undefined) r.postToFrame = match.t - r.posted;
    } else r.problems.push(`new frame never seen (probe: ${probe.events.map((e) => e.line).join(' | ')})`);
    if (map) {
      r.seen = probe.events
        .filter((e) => e.what === 'first' || e.what === 'pixel')
        .map((e) => `${label(unhex(e.rest[0]), colour, previous)}@${(e.t - map.t).toFixed(0)}`)
        .filter((s, i, all) => i === 0 || s.split('@')[0] !== all[i - 1].split('@')[0])
        .join('→');
    }
    if (!map || !match) return r;
    await drag(app, r, { captured, probe, clock });
    return r;
  } catch (e) {
    r.problems.push(e.message.split('\n')[0]);
    return r;
  } finally {
    // Whatever went wrong, the next capture starts with the overlay gone and the main
    // window back, as after a cancelled capture.
    if (r.captured === undefined) await cancelCapture(app).catch((e) => r.problems.push(`could not cancel: ${e.message}`));
    await probe.stop();
    r.fallback = (app.logText().slice(logFrom).match(FALLBACK) ?? []).length;
    const handedOver = HANDED_OVER.exec(app.logText().slice(logFrom))?.[1];
    if (handedOver) r.handedOver = handedOver.startsWith('confirmed') ? 'confirmation' : 'pointer input';
    r.captured ??= captured;
  }
}

// 2. drag release → "image-captured" handled in the main page.
async function drag(app, r, { captured, probe, clock }) {
  r.tDown = monoMs();
  await input.mouseDown();
  const steps = 8;
  for (let i = 1; i <= steps; i++) {
    await input.mouseMove(
      Math.round(DRAG_FROM.x + ((DRAG_TO.x - DRAG_FROM.x) * i) / steps),
      Math.round(DRAG_FROM.y + ((DRAG_TO.y - DRAG_FROM.y) * i) / steps),
    );
    await sleep(10);
  }
  await sleep(50);
  const tUp = monoMs();
  await input.mouseUp();
  r.xdotoolUp = monoMs() - tUp;
  let got = await waitCaptured(app, captured + 1, 15000);
  r.via = 'drag';
  let tStart = tUp;
  if (!got) {
    // The overlay view did not act on the drag: send the selection the way it would.
    r.via = 'finish_capture';
    r.problems.push('no image-captured after the drag; finish_capture called from the overlay page instead');
    await app.switchToWindow(isOverlayUrl);
    tStart = monoMs();
    const reply = await app.call('finish_capture', {
      x: DRAG_FROM.x, y: DRAG_FROM.y, w: DRAG_TO.x - DRAG_FROM.x, h: DRAG_TO.y - DRAG_FROM.y,
    });
    await app.switchToWindow(isMainUrl);
    if (!('ok' in reply)) r.problems.push(`finish_capture: ${JSON.stringify(reply)}`);
    got = await waitCaptured(app, captured + 1, 15000);
  }
  r.tUp = tStart;
  const unmap = await probe.wait('unmap', 15000);
  if (unmap) r.unmap = unmap.t - tStart;
  else r.problems.push('overlay was not hidden after the capture');
  if (got) {
    // Only a real release counts as the user's figure.
    const handled = got.at - clock.offset - tStart;
    if (r.via === 'drag') r.handled = handled;
    else r.handledAfterFinish = handled;
    r.payloadKb = got.length / 1024;
  } else r.problems.push('image-captured never arrived in the main page');
  await x11.findVisibleWindow(MAIN_TITLE, 5000).catch(() => r.problems.push('main window did not come back'));
  r.captured = got ? captured + 1 : captured;
}

// The overlay page's hooks go in after the warm-up, when its page surely exists.
async function hookOverlay(app) {
  try {
    await app.switchToWindow(isOverlayUrl, 5000);
    const { wrapped } = await app.eval(RECORD_OVERLAY);
    return { wrapped };
  } catch (e) {
    console.log(`  (no breakdown: the overlay page could not be instrumented: ${e.message})`);
    return null;
  } finally {
    await app.switchToWindow(isMainUrl, 5000);
  }
}

// Where the time goes, from the overlay page's own marks (read once, after all runs):
// `zen` holds every capture, in the order they ran.
async function breakdown(app, zen) {
  let marks;
  let clock;
  try {
    await app.switchToWindow(isOverlayUrl, 5000);
    marks = await app.eval('return window.__benchMarks');
    clock = await pageClock(app);
  } finally {
    await app.switchToWindow(isMainUrl, 5000);
  }
  if (!marks) return false;
  const mono = (at) => at - clock.offset;
  zen.forEach((r, k) => {
    if (r.t0 === undefined) return;
    const end = zen.slice(k + 1).find((n) => n.t0 !== undefined)?.t0 ?? Infinity;
    const within = (t) => t >= r.t0 && t < end;
    const frame = marks.frames.find((m) => within(mono(m.at)));
    if (frame) {
      r.frameEvent = mono(frame.at) - r.t0;
      r.frameMb = frame.length / 1048576;
    }
    // The page's note that it drew the new frame: in time if sent before the drag began.
    const confirmation = marks.posts.find((m) => CONFIRMATION.test(m.cmd ?? '') && within(mono(m.at)));
    r.confirmed = Boolean(confirmation && (r.tDown === undefined || mono(confirmation.at) < r.tDown));
    if (confirmation && r.tMap !== undefined) r.confirmAfterMap = mono(confirmation.at) - r.tMap;
    if (confirmation) r.confirmCmd = confirmation.cmd;
    if (r.tUp !== undefined) {
      const down = marks.downs.find((t) => within(mono(t)) && mono(t) >= r.tDown - 1);
      if (down !== undefined) r.downSeen = mono(down) - r.tDown;
      const up = marks.ups.find((t) => within(mono(t)) && mono(t) >= r.tUp - 1);
      const post = marks.posts.find((m) => m.cmd === 'finish_capture' && within(mono(m.at)));
      if (up !== undefined) r.upSeen = mono(up) - r.tUp;
      if (post) r.finishPosted = mono(post.at) - r.tUp;
    }
  });
  console.log(`\n  breakdown from the overlay page's marks (its clock matched within ${f(clock.rtt, 0)} ms):`);
  for (const r of zen) {
    if (r.t0 === undefined) continue;
    console.log(`    ${r.tag.padEnd(16)} "overlay-frame" delivered at ${f(r.frameEvent)} (${r.frameMb?.toFixed(2) ?? '?'} MB); ` +
      `${r.confirmCmd ?? 'no confirmation'} posted ${f(r.confirmAfterMap)} after the map; ` +
      `mousedown seen ${f(r.downSeen)} after sent; mouseup seen at ${f(r.upSeen)}, finish_capture posted at ${f(r.finishPosted)}`);
  }
  return true;
}

// ---- Flameshot ----

async function startFlameshot() {
  const dir = join(process.env.XDG_CONFIG_HOME, 'flameshot');
  mkdirSync(dir, { recursive: true });
  // No tray (there is none), no first-run help, no update check, no notifications.
  writeFileSync(
    join(dir, 'flameshot.ini'),
    '[General]\ndisabledTrayIcon=true\nshowStartupLaunchMessage=false\nshowHelp=false\n' +
      'checkForUpdates=false\nshowDesktopNotification=false\nshowSidePanelButton=false\n',
  );
  const log = openSync(join(runRootDir(), 'flameshot.log'), 'a');
  const daemon = spawn('flameshot', [], { stdio: ['ignore', log, log] });
  closeSync(log);
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    const { stdout } = await run('dbus-send', [
      '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.flameshot.Flameshot',
    ]).catch(() => ({ stdout: '' }));
    if (stdout.includes('boolean true')) return daemon;
    if (daemon.exitCode !== null) break;
    await sleep(100);
  }
  daemon.kill('SIGTERM');
  throw new Error('flameshot daemon did not come up (see flameshot.log in the temp root)');
}

async function flameshotRun(index) {
  const colour = COLOURS[index % 2];
  await paint(colour);
  await moveTo(DRAG_FROM);
  await sleep(300);
  const probe = startWatch([
    '--class', 'flameshot', '--x', String(patch.px), '--y', String(patch.py),
    '--settle', '200', '--unmap', '--timeout', '60000',
  ]);
  const r = { index, problems: [] };
  let gui;
  try {
    if (!(await probe.wait('ready', 15000))) throw new Error('probe did not start');
    const t0 = monoMs();
    gui = spawn('flameshot', ['gui'], { stdio: 'ignore' });
    const map = await probe.wait('map', 30000);
    const settled = await probe.wait('settled', 30000);
    if (map) r.map = map.t - t0;
    else r.problems.push('flameshot window was never mapped');
    const changes = probe.events.filter((e) => e.what === 'pixel');
    if (changes.length) {
      r.firstPaint = changes[0].t - t0;
      r.lastPaint = changes.at(-1).t - t0;
      r.shown = changes.at(-1).rest[0];
    }
    if (!settled) r.problems.push(`no painted picture seen (probe: ${probe.events.map((e) => e.line).join(' | ')})`);
    await input.key('Escape');
    if (!(await probe.wait('unmap', 15000))) r.problems.push('Escape did not close the flameshot window');
    return r;
  } finally {
    await probe.stop();
    if (gui && gui.exitCode === null) {
      const done = new Promise((resolve) => gui.once('exit', resolve));
      if (!(await Promise.race([done.then(() => true), sleep(3000).then(() => false)]))) gui.kill('SIGKILL');
    }
  }
}

// ---- report ----

const f = (x, w = 7) => (Number.isFinite(x) ? x.toFixed(1) : '—').padStart(w);
const row = (name, samples, key) => {
  const xs = samples.map((s) => s[key]);
  return `  ${name.padEnd(52)} median ${f(median(xs))}  slowest ${f(slowest(xs))} ms   samples: ${xs.map((x) => f(x, 0)).join(' ')}`;
};
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : '—');

function printZenlark(r) {
  const tag = r.tag.padEnd(16);
  const trigger = r.trigger === 'command'
    ? `reply ${f(r.reply)}  (page post at ${f(r.postDelay, 5)}; post→map ${f(r.postToMap)}, post→frame ${f(r.postToFrame)})`
    : `(xdotool key ${f(r.xdotoolKey, 4)})`;
  console.log(
    `  ${tag} map ${f(r.map)}  new frame ${f(r.frame)}  ${trigger}  ` +
      `| release→handled ${f(r.handled)}  release→hidden ${f(r.unmap)}  [${r.via ?? '-'}, ` +
      `${r.payloadKb ? r.payloadKb.toFixed(0) : '?'} KB, xdotool up ${f(r.xdotoolUp, 4)}]  seen: ${r.seen ?? '-'}` +
      (r.fallback ? `  FALLBACK: "${FALLBACK.source}" ×${r.fallback}` : ''),
  );
  for (const p of r.problems) console.log(`           problem: ${p}`);
}

// What goes into the results file: the figures, not the bookkeeping.
const FIELDS = ['trigger', 'map', 'frame', 'reply', 'postToMap', 'postToFrame', 'xdotoolKey', 'handled', 'handledAfterFinish',
  'unmap', 'xdotoolUp', 'via', 'seen', 'frameEvent', 'downSeen', 'upSeen', 'finishPosted', 'confirmed', 'confirmAfterMap',
  'confirmCmd', 'fallback', 'handedOver', 'problems'];
const keep = (r) => Object.fromEntries(FIELDS.filter((k) => r[k] !== undefined).map((k) => [k, r[k]]));

async function main() {
  const bin = appBinary();
  const result = { runs, zenlark: { error: null, overlayHooks: false, trigger: [], shortcut: [] }, flameshot: { error: null, runs: [] } };
  const zen = [];
  const flame = [];
  try {
    if (!PROBE || !existsSync(PROBE)) throw new Error('the X probe is missing (CAPTURE_PROBE): run bench/capture.sh, which builds it');
    result.loadStart = (await run('uptime')).stdout.trim();
    screen = await x11.screenSize();
    result.screen = screen;
    // A patch well away from the main window, the drag and the overlay's hint pill.
    patch = { x: screen.width - 840, y: screen.height - 560, w: 400, h: 300 };
    patch.px = patch.x + patch.w / 2;
    patch.py = patch.y + patch.h / 2;
    const at = (fx, fy) => ({ x: Math.round(screen.width * fx), y: Math.round(screen.height * fy) });
    DRAG_FROM = at(600 / 3840, 500 / 2160);
    DRAG_TO = at(1400 / 3840, 1100 / 2160);

    const before = monoMs();
    const probeClock = await probeNow();
    const after = monoMs();
    if (probeClock < before || probeClock > after) {
      throw new Error(`probe clock ${probeClock} is not between ${before} and ${after}: not CLOCK_MONOTONIC?`);
    }

    console.log(`binary: ${bin}`);
    console.log(`load at start: ${result.loadStart}`);
    console.log(`screen ${screen.width}×${screen.height}, probe point (${patch.px}, ${patch.py}), ` +
      `drag ${DRAG_FROM.x},${DRAG_FROM.y} → ${DRAG_TO.x},${DRAG_TO.y}, ${runs} runs + 1 warm-up per measure, ` +
      'alternating: show_overlay, the shortcut, `flameshot gui`');

    await paint(COLOURS[1]);
    let app = null;
    let daemon = null;
    try {
      if (!existsSync(bin)) throw new Error(`app binary not found: ${bin}`);
      // Debug level for the host's hand-over notes.
      app = await startApp({ readyMs: 60000, env: { SPDLOG_LEVEL: 'tolva_lib=debug' } });
      const listening = await app.evalAsync(RECORD_CAPTURES);
      if (typeof listening?.ok !== 'number') throw new Error(`event_listen failed: ${JSON.stringify(listening)}`);
    } catch (e) {
      result.zenlark.error = `the app did not start for the bench: ${e.message.split('\n')[0]}`;
      console.log(`Zenlark: NOT MEASURED: ${e.message}`);
      await app?.stop().catch(() => {});
      app = null;
    }
    if (process.env.FLAMESHOT_MISSING) result.flameshot.error = process.env.FLAMESHOT_MISSING;
    else {
      try {
        daemon = await startFlameshot();
      } catch (e) {
        result.flameshot.error = e.message;
      }
    }
    if (result.flameshot.error) console.log(`Flameshot: NOT MEASURED: ${result.flameshot.error}`);
    await sleep(1000);

    try {
      let captured = 0;
      let seq = 0;
      console.log('\nEach round (times from just before the trigger / the drag\'s mouseup, ms):');
      for (let i = 0; i <= runs; i++) {
        const tag = i === 0 ? 'warm-up' : `run ${i}`;
        if (app) {
          for (const trigger of ['command', 'shortcut']) {
            // The last shortcut capture, with its drag, profiled: who keeps the machine busy.
            const profiled = profiling() && i === runs && trigger === 'shortcut';
            const stopProfile = profiled ? await recordSystem('capture-shortcut') : null;
            const r = await zenlarkRun(app, { seq: seq++, trigger, captured }).catch((e) => ({ trigger, problems: [e.message] }));
            if (stopProfile) console.log(`  whole machine during the last shortcut capture and its drag, by process and library, ${formatReport(await stopProfile())}`);
            r.tag = `${tag} ${trigger === 'command' ? 'command' : 'shortcut'}`;
            captured = r.captured ?? captured;
            printZenlark(r);
            if (i > 0) zen.push(r);
            await sleep(500);
          }
          if (i === 0) result.zenlark.overlayHooks = Boolean(await hookOverlay(app));
        }
        if (daemon) {
          const r = await flameshotRun(i).catch((e) => ({ problems: [e.message] }));
          console.log(`  ${`${tag} flameshot`.padEnd(16)} map ${f(r.map)}  first paint ${f(r.firstPaint)}  last change ${f(r.lastPaint)}  ` +
            `(pixel ${r.shown ?? '?'} over ${hex(COLOURS[i % 2])})`);
          for (const p of r.problems) console.log(`           problem: ${p}`);
          if (i > 0) flame.push(r);
          await sleep(500);
        }
      }
      if (app && result.zenlark.overlayHooks) {
        result.zenlark.overlayHooks = await breakdown(app, zen).catch((e) => {
          console.log(`  (no breakdown: ${e.message})`);
          return false;
        });
      }
      if (app) {
        const rest = await overlayAtRest(app).catch((e) => ({ error: e.message }));
        result.zenlark.overlayAtRest = rest;
        console.log(`\n  the overlay shown and left alone, CPU time over ${REST_MS / 1000} s by process: ` +
          (rest.error ? `not measured: ${rest.error}` : rest.map((p) => `${p.name} ${p.ms} ms`).join(', ')));
      }
      if (app) {
        console.log(`  (page clock matched to ours by the best of 5 WebDriver round trips per run, median ${f(median(zen.map((r) => r.clockRtt)), 0)} ms)`);
        const logged = app.logText().split('\n').filter((l) => /\b(warn|warning|error|critical)\b/i.test(l));
        if (logged.length) {
          console.log(`  app log: ${logged.length} warning/error lines, first distinct ones:`);
          for (const l of [...new Set(logged)].slice(0, 8)) console.log(`    ${l.slice(0, 200)}`);
        }
      }
    } finally {
      await app?.stop().catch((e) => console.log(`  (could not stop the app: ${e.message})`));
      daemon?.kill('SIGTERM');
    }

    const byCommand = zen.filter((r) => r.trigger === 'command');
    const byShortcut = zen.filter((r) => r.trigger === 'shortcut');
    result.zenlark.trigger = byCommand.map(keep);
    result.zenlark.shortcut = byShortcut.map(keep);
    result.flameshot.runs = flame.map((r) => ({ map: r.map, firstPaint: r.firstPaint, lastPaint: r.lastPaint, problems: r.problems }));

    console.log(`\nSummary, ${runs} runs each (ms):`);
    console.log(' Zenlark, show_overlay posted from the main page');
    console.log(row('show_overlay sent → overlay mapped', byCommand, 'map'));
    console.log(row('show_overlay sent → new frame painted', byCommand, 'frame'));
    console.log(row('show_overlay sent → host reply back', byCommand, 'reply'));
    console.log(row('page postMessage → overlay mapped', byCommand, 'postToMap'));
    console.log(row('page postMessage → new frame painted', byCommand, 'postToFrame'));
    console.log(row('show_overlay sent → "overlay-frame" in overlay page', byCommand, 'frameEvent'));
    console.log(row('mousedown → overlay page sees it', byCommand, 'downSeen'));
    console.log(row('mouseup → image-captured in main page', byCommand, 'handled'));
    console.log(row('mouseup → overlay page sees mouseup', byCommand, 'upSeen'));
    console.log(row('mouseup → overlay page posts finish_capture', byCommand, 'finishPosted'));
    console.log(row('mouseup → overlay hidden', byCommand, 'unmap'));
    console.log(row('xdotool mouseup process (spawn to exit)', byCommand, 'xdotoolUp'));
    console.log(` Zenlark, the shortcut (xdotool key ${HOTKEY})`);
    console.log(row('key press → overlay mapped', byShortcut, 'map'));
    console.log(row('key press → new frame painted', byShortcut, 'frame'));
    console.log(row('xdotool key process (spawn to exit)', byShortcut, 'xdotoolKey'));
    console.log(row('mousedown → overlay page sees it', byShortcut, 'downSeen'));
    console.log(row('mouseup → image-captured in main page', byShortcut, 'handled'));
    console.log(' Zenlark, both triggers');
    console.log(row('overlay mapped → page confirms its frame', zen, 'confirmAfterMap'));
    const confirmed = zen.filter((r) => r.confirmed).length;
    const fellBack = zen.filter((r) => r.fallback).length;
    console.log(`  page confirmed the frame before the drag began on ${confirmed} of ${zen.length} captures` +
      `${result.zenlark.overlayHooks ? '' : ' (unknown: the overlay page was not instrumented)'}; ` +
      `the host fell back ("${FALLBACK.source}") on ${fellBack}`);
    const by = (how) => zen.filter((r) => r.handedOver === how).length;
    console.log(`  the page was uncovered by its confirmation on ${by('confirmation')} and by the user's first pointer ` +
      `input on ${by('pointer input')} of ${zen.length} captures`);
    console.log(' Flameshot');
    console.log(row('`flameshot gui` → window mapped', flame, 'map'));
    console.log(row('`flameshot gui` → first pixel change', flame, 'firstPaint'));
    console.log(row('`flameshot gui` → last pixel change', flame, 'lastPaint'));

    const zm = (xs, k) => median(xs.map((r) => r[k]));
    const fm = (k) => median(flame.map((r) => r[k]));
    console.log('\n Side by side (medians, ms)                  Zenlark   Flameshot   ratio');
    const side = (name, z, fl) => console.log(`  ${name.padEnd(40)} ${f(z, 9)} ${f(fl, 11)}   ${ratio(z, fl)}`);
    side('show_overlay → window mapped', zm(byCommand, 'map'), fm('map'));
    side('show_overlay → picture painted', zm(byCommand, 'frame'), fm('lastPaint'));
    side('key press → window mapped', zm(byShortcut, 'map'), fm('map'));
    side('key press → picture painted', zm(byShortcut, 'frame'), fm('lastPaint'));
    const stale = zen.filter((r) => r.seen?.includes('STALE')).length;
    if (stale) console.log(`\n  ${stale} of ${zen.length} captures showed the previous capture's frame before the new one.`);
    result.loadEnd = (await run('uptime')).stdout.trim();
    console.log(`load at end: ${result.loadEnd}`);
  } catch (e) {
    result.error = e.message;
    throw e;
  } finally {
    writeResult('capture', result);
  }
  const failed = result.zenlark.error || result.flameshot.error || [...zen, ...flame].some((r) => r.problems?.length);
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  process.exitCode = 1;
});
