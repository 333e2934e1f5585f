// A private Xorg server (dummy driver) with two real monitors side by side, for tests
// that need more than the suite's single-monitor Xvfb. The set-up is the one the host's
// platform tests use (host/tests/platform/dual_xorg.sh), so both see the same layout.
// Needs root.
import { execFile, spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { REPO_ROOT, runRootDir } from './app.mjs';
import { isAlive, waitGone } from './proc.mjs';

const run = promisify(execFile);
const SETUP = join(REPO_ROOT, 'host/tests/platform/dual_xorg.sh');

const started = new Set();
process.on('exit', () => {
  for (const pid of started) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
});

async function stopPid(pid) {
  if (!isAlive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  if (await waitGone([pid], 3000)) return;
  process.kill(pid, 'SIGKILL');
  await waitGone([pid], 2000);
}

let serverCount = 0;

/**
 * Starts the server and lays out the monitors. Resolves with
 *   display   ":N"
 *   monitors  [{ x, y, width, height }] as `xrandr --listmonitors` reports them, in order
 *   env       { DISPLAY } for child processes
 *   stop()    stops the server (also done at exit)
 */
export async function startDualXorg() {
  const dir = join(runRootDir(), `dual-xorg-${process.pid}-${++serverCount}`);
  mkdirSync(dir, { recursive: true });
  // The shell that starts the server exits once the layout is checked; the server lives
  // on (Xorg makes itself a session leader) until stop().
  const script = `. "$1" && dual_xorg_start "$2" && echo "$DUAL_XORG_DISPLAY $DUAL_XORG_PID" && dual_xorg_monitors`;
  let stdout;
  try {
    ({ stdout } = await run('sh', ['-c', script, 'sh', SETUP, dir], { timeout: 30000 }));
  } catch (e) {
    throw new Error(`dual-monitor Xorg did not start (logs in ${dir}): ${e.stderr || e.message}`);
  }
  const [head, ...layout] = stdout.trim().split('\n');
  const [display, pidText] = head.split(' ');
  const pid = Number(pidText);
  started.add(pid);
  const monitors = layout.map((line) => {
    const [, width, height, x, y] = line.match(/^(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$/).map(Number);
    return { x, y, width, height };
  });
  return {
    display,
    monitors,
    env: { DISPLAY: display },
    dir,
    async stop() {
      await stopPid(pid);
      started.delete(pid);
    },
  };
}

/** Starts openbox on `display`; resolves once it manages the screen. Returns { stop() }. */
export async function startOpenbox(display, dir) {
  const log = openSync(join(dir, 'openbox.log'), 'a');
  const child = spawn('openbox', ['--sm-disable'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', log, log],
  });
  closeSync(log);
  started.add(child.pid);
  const stop = async () => {
    await stopPid(child.pid);
    started.delete(child.pid);
  };
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      await run('wmctrl', ['-m'], { env: { ...process.env, DISPLAY: display }, timeout: 5000 });
      return { stop };
    } catch {
      // not managing yet
    }
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`openbox did not take over ${display} (log in ${dir})`);
    }
    await sleep(50);
  }
}
