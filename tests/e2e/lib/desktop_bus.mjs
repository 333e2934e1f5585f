// The desktop session bus as the app's neighbours use it: a later start of the program,
// GLib's `gapplication` tool, a notification area (the watcher program built with the
// host's tests) and plain `gdbus` calls. Uses $DBUS_SESSION_BUS_ADDRESS.
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { REPO_ROOT, appBinary, until } from './app.mjs';
import { killTree } from './proc.mjs';

const run = promisify(execFile);

export const APP_ID = 'com.tolva.app';
export const WATCHER_NAME = 'org.kde.StatusNotifierWatcher';

/** `gdbus call` on the session bus; resolves with its printed answer. */
export async function gdbusCall(dest, objectPath, method, ...args) {
  const { stdout } = await run(
    'gdbus',
    ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, ...args],
    { timeout: 10000 },
  );
  return stdout.trim();
}

/** Pid of the process that owns `name` on the bus, or null when nobody does. */
export async function ownerPid(name) {
  try {
    const out = await gdbusCall(
      'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name,
    );
    return Number(out.match(/uint32 (\d+)/)[1]);
  } catch {
    return null;
  }
}

/**
 * Waits until the app's process owns the application's bus name; a failure names the
 * owner it saw and ends with the app's log, which says why the app went without the name.
 */
export async function waitOwnsAppName(app, ms = 10000) {
  try {
    await until(`${APP_ID} owned by the app (pid ${app.pid})`, ms, async () => (await ownerPid(APP_ID)) === app.pid);
  } catch (e) {
    e.message += `; owner now: ${(await ownerPid(APP_ID)) ?? 'none'}\n--- app log ---\n${app.logText().slice(-3000)}`;
    throw e;
  }
}

/**
 * Runs a program to its end (killed after `ms`): { code, signal, stdout, stderr, ms }.
 * A program still running at the deadline is killed with its children and reported
 * with code null.
 */
export function runToEnd(cmd, args, { env = process.env, ms = 15000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => killTree(child.pid).catch(() => {}), ms);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - started });
    });
  });
}

/** Starts the program again the way a user does (no automation), in the app's profile. */
export function startAgain(app, { ms = 15000 } = {}) {
  const { HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME } = app.profile;
  return runToEnd(appBinary(), [], { env: { ...process.env, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME }, ms });
}

/** `gapplication action com.tolva.app <action>`, as a desktop's key binding runs it. */
export const activateAction = (action) => runToEnd('gapplication', ['action', APP_ID, action]);

/**
 * A notification area that starts now: the watcher program built with the host's
 * tests (build/host/tests/fake_sni_watcher, or $ZENLARK_SNI_WATCHER). `items` lists the
 * bus names that registered, in order; `stop()` ends it.
 */
export async function startWatcher() {
  const bin = process.env.ZENLARK_SNI_WATCHER ?? join(REPO_ROOT, 'build/host/tests/fake_sni_watcher');
  const child = spawn(bin, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  const watcher = { items: [], watching: false, stderr: '' };
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      if (line === 'watching') watcher.watching = true;
      else if (line.startsWith('registered ')) watcher.items.push(line.slice('registered '.length));
    }
  });
  child.stderr.on('data', (d) => (watcher.stderr += d));
  const exited = new Promise((r) => child.once('exit', r));
  watcher.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    await until(`${WATCHER_NAME} released`, 5000, async () => (await ownerPid(WATCHER_NAME)) === null);
  };
  await until('the watcher to own its name', 10000, () => {
    if (child.exitCode !== null) throw new Error(`fake_sni_watcher exited with ${child.exitCode}: ${watcher.stderr}`);
    return watcher.watching;
  });
  return watcher;
}
