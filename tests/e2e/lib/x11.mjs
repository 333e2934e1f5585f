// The X server as a user sees it: keys and mouse (xdotool), windows (xwininfo, xprop,
// wmctrl) and the clipboard (xclip). Uses $DISPLAY.
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);

async function tool(cmd, args, { input, timeout = 10000 } = {}) {
  if (input === undefined) return (await run(cmd, args, { timeout })).stdout;
  return new Promise((resolveOut, reject) => {
    const child = execFile(cmd, args, { timeout }, (err, stdout) => (err ? reject(err) : resolveOut(stdout)));
    child.stdin.end(input);
  });
}

export const xdotool = (...args) => tool('xdotool', args);

/** Presses and releases a key combination in xdotool syntax, e.g. "ctrl+shift+b". */
export const key = (combo) => xdotool('key', '--clearmodifiers', combo);
export const keyDown = (combo) => xdotool('keydown', combo);
export const keyUp = (combo) => xdotool('keyup', combo);
export const typeText = (text) => xdotool('type', '--delay', '20', text);

export const mouseMove = (x, y) => xdotool('mousemove', '--sync', String(x), String(y));
export const mouseDown = (button = 1) => xdotool('mousedown', String(button));
export const mouseUp = (button = 1) => xdotool('mouseup', String(button));
export const click = (button = 1) => xdotool('click', String(button));

/** Pointer position in root coordinates. */
export async function pointer() {
  const out = await xdotool('getmouselocation', '--shell');
  const get = (k) => Number(out.match(new RegExp(`^${k}=(\\d+)`, 'm'))[1]);
  return { x: get('X'), y: get('Y') };
}

/** Button down at `from`, moves in `steps` with `stepMs` pauses, button up at `to`. */
export async function drag(from, to, { button = 1, steps = 10, stepMs = 10 } = {}) {
  await mouseMove(from.x, from.y);
  await mouseDown(button);
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await mouseMove(x, y);
    if (stepMs) await sleep(stepMs);
  }
  await mouseUp(button);
}

/** Ids of viewable windows whose title is exactly `title` (string) or matches a RegExp. */
export async function visibleWindows(title) {
  const pattern = title instanceof RegExp ? title.source : `^${title.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`;
  try {
    const out = await xdotool('search', '--onlyvisible', '--name', pattern);
    return out.split('\n').filter(Boolean).map(Number);
  } catch (e) {
    if (e.code === 1) return []; // no match
    throw e;
  }
}

// GTK names untitled windows after the application, tooltips included: the page's
// tooltip under a resting pointer is a window called "Zenlark" too.
const POPUP_TYPES = /_NET_WM_WINDOW_TYPE_(TOOLTIP|POPUP_MENU|DROPDOWN_MENU|COMBO|NOTIFICATION)/;

async function isPopup(id) {
  const type = await windowProperty(id, '_NET_WM_WINDOW_TYPE').catch(() => '');
  return POPUP_TYPES.test(type);
}

/** Waits for exactly one viewable window with that title (tooltips aside); returns its id. */
export async function findVisibleWindow(title, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    let ids = await visibleWindows(title);
    if (ids.length > 1) {
      const popups = await Promise.all(ids.map(isPopup));
      ids = ids.filter((_, i) => !popups[i]);
    }
    if (ids.length === 1) return ids[0];
    if (Date.now() > deadline) {
      const found = await Promise.all(ids.map(async (id) => ({ id, ...(await windowInfo(id).catch(() => null)) })));
      throw new Error(`expected one visible window "${title}", found ${ids.length}: ${JSON.stringify(found)}`);
    }
    await sleep(50);
  }
}

/**
 * Geometry and state of a window, from xwininfo: absolute x/y of its client area,
 * width, height, mapState ("IsViewable", "IsUnMapped", "IsUnviewable"), viewable.
 * Null when the window no longer exists.
 */
export async function windowInfo(id) {
  let out;
  for (let attempt = 0; ; attempt++) {
    try {
      out = await tool('xwininfo', ['-id', String(id)]);
      break;
    } catch (e) {
      const stderr = e.stderr ?? '';
      if (/No such window/.test(stderr)) return null;
      const bad = stderr.match(/Bad ?Window[^0-9]*(0x[0-9a-f]+)/i);
      if (bad && Number(bad[1]) === Number(id)) return null;
      // The window manager may drop a window's frame while xwininfo walks up to it;
      // an error about another window (the frame) is that race, so ask again.
      if (attempt < 5 && (bad || /Bad ?Drawable|frame geometry|query window tree/i.test(stderr))) {
        await sleep(50);
        continue;
      }
      throw e;
    }
  }
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const mapState = out.match(/Map State:\s+(\w+)/)[1];
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapState,
    viewable: mapState === 'IsViewable',
  };
}

/** Waits until `predicate(windowInfo)` holds; returns the last info. */
export async function waitWindow(id, predicate, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const info = await windowInfo(id);
    if (predicate(info)) return info;
    if (Date.now() > deadline) throw new Error(`window ${id} did not reach the expected state: ${JSON.stringify(info)}`);
    await sleep(50);
  }
}

/** Raw `xprop` value text of one property ("" when unset). */
export async function windowProperty(id, name) {
  const out = await tool('xprop', ['-id', String(id), name]);
  const eq = out.indexOf('=');
  return eq < 0 ? '' : out.slice(eq + 1).trim();
}

/** Numbers of a CARDINAL/hint property (e.g. _NET_FRAME_EXTENTS, _MOTIF_WM_HINTS); [] when unset. */
export async function windowNumbers(id, name) {
  const value = await windowProperty(id, name);
  return value ? value.split(',').map((v) => Number(v.trim())) : [];
}

/** Title as the window manager sees it (_NET_WM_NAME). */
export async function windowTitle(id) {
  const value = await windowProperty(id, '_NET_WM_NAME');
  return value ? JSON.parse(value) : null;
}

/** Root window size. */
export async function screenSize() {
  const out = await tool('xwininfo', ['-root']);
  return { width: Number(out.match(/Width:\s+(\d+)/)[1]), height: Number(out.match(/Height:\s+(\d+)/)[1]) };
}

/** The window manager's close request (like Alt+F4) to the window titled exactly `title`. */
export const requestCloseByTitle = (title) => tool('wmctrl', ['-F', '-c', title]);

/** The same by window id. */
export const requestClose = (id) => tool('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);

/** Clipboard text, or null when nobody owns the selection. */
export async function readClipboard(selection = 'clipboard') {
  try {
    return await tool('xclip', ['-o', '-selection', selection], { timeout: 5000 });
  } catch (e) {
    if (e.code === 1) return null;
    throw e;
  }
}

const clipboardOwners = new Set();
process.on('exit', () => {
  for (const child of clipboardOwners) child.kill('SIGKILL');
});

/**
 * Puts `text` on the clipboard, owned by an xclip process that serves it until someone
 * else takes the selection or `release()` is called (also at exit). Resolves once the
 * text is readable.
 */
export async function writeClipboard(text, selection = 'clipboard') {
  const child = spawn('xclip', ['-i', '-quiet', '-selection', selection], { stdio: ['pipe', 'ignore', 'ignore'] });
  clipboardOwners.add(child);
  child.once('exit', () => clipboardOwners.delete(child));
  child.stdin.end(text);
  const owner = {
    release() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    },
  };
  const deadline = Date.now() + 5000;
  while ((await readClipboard(selection)) !== text) {
    if (Date.now() > deadline || child.exitCode !== null) {
      owner.release();
      throw new Error('xclip did not take the clipboard');
    }
    await sleep(20);
  }
  return owner;
}

/**
 * The icons a window carries (_NET_WM_ICON): [{ width, height, pixel(x, y) → [r, g, b, a] }],
 * [] when it has none.
 */
export async function windowIcons(id) {
  // xprop cuts long values short unless told a length; the large sizes make ~1 MB of text.
  const args = ['-id', String(id), '-len', '16000000', '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'];
  const { stdout: out } = await run('xprop', args, { timeout: 10000, maxBuffer: 64 * 1024 * 1024 });
  const eq = out.indexOf('=');
  if (eq < 0) return [];
  const values = out
    .slice(eq + 1)
    .split(',')
    .map((v) => Number(v.trim()));
  const icons = [];
  for (let at = 0; at + 2 <= values.length; ) {
    const [width, height] = values.slice(at, at + 2);
    const argb = values.slice(at + 2, at + 2 + width * height);
    if (argb.length !== width * height) throw new Error(`_NET_WM_ICON of window ${id} is cut short`);
    const pixel = (x, y) => {
      const v = argb[y * width + x];
      return [(v >>> 16) & 255, (v >>> 8) & 255, v & 255, (v >>> 24) & 255];
    };
    icons.push({ width, height, pixel });
    at += 2 + width * height;
  }
  return icons;
}
