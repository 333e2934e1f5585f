// Starts the real binary under WebKitWebDriver and talks to it over WebDriver.
import { spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { isAlive, killTree } from './proc.mjs';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

/** The binary under test: $ZENLARK_BIN or build/host/zenlark. */
export function appBinary() {
  return process.env.ZENLARK_BIN ? resolve(process.env.ZENLARK_BIN) : join(REPO_ROOT, 'build/host/zenlark');
}

let runRoot;
/** The run's temp root (from run.sh), or a private one, removed at exit, otherwise. */
export function runRootDir() {
  if (!runRoot) {
    runRoot = process.env.ZENLARK_E2E_ROOT;
    if (!runRoot) {
      const own = mkdtempSync(join(tmpdir(), 'zenlark-e2e-'));
      process.on('exit', () => rmSync(own, { recursive: true, force: true }));
      runRoot = own;
    }
  }
  return runRoot;
}

let appCounter = 0;

/** Port the OS considers free right now. */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const shellQuote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

/**
 * Profile folders for one app: HOME and the XDG data folders. Pass the same `dir`
 * to a later startApp to see what an earlier run persisted.
 */
export function makeProfile(dir) {
  const profile = {
    dir,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
  };
  for (const key of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) {
    mkdirSync(profile[key], { recursive: true });
  }
  return profile;
}

class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

async function wd(base, method, path, body, timeoutMs = 30000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let payload;
  try {
    payload = JSON.parse(text);
  } catch {
    throw new WebDriverError(res.status, { message: text });
  }
  if (!res.ok) throw new WebDriverError(res.status, payload.value);
  return payload.value;
}

/** Polls `probe` until it returns something truthy; a thrown probe counts as "not yet". */
export async function until(what, ms, probe) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(50);
  }
}

// Resolves with whatever the page's bridge answered; a rejection (which the wire
// never uses) comes back marked so the caller can fail loudly.
const POST_SCRIPT = `
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.tolva.postMessage(arguments[0]).then(
  (reply) => done({ reply }),
  (e) => done({ rejected: String((e && e.message) || e) }));`;

/**
 * Starts the app under WebKitWebDriver.
 *   env          extra environment for the app (service base URLs, SSL_CERT_FILE, …)
 *   profile      folder for HOME/XDG_* (default: a fresh one per app)
 *   readyMs      how long to wait for the main page
 *   welcomeSeen  mark the first-start welcome dialog as dismissed (default true), so it
 *                does not lie over what a test drives; false leaves the profile as it is
 */
export async function startApp({ env = {}, profile, readyMs = 30000, welcomeSeen = true } = {}) {
  const bin = appBinary();
  if (!existsSync(bin)) throw new Error(`app binary not found: ${bin} (build it first, or set ZENLARK_BIN)`);

  const dir = join(runRootDir(), `app-${process.pid}-${++appCounter}`);
  mkdirSync(dir, { recursive: true });
  const prof = makeProfile(profile ?? join(dir, 'profile'));
  const logFile = join(dir, 'app.log');
  const statusFile = join(dir, 'status');
  const pidFile = join(dir, 'pid');
  writeFileSync(logFile, '');

  // The driver starts this instead of the binary: the inner sh records its pid and
  // becomes the app, so the pid is the app's own and the exit code lands in a file.
  const wrapper = join(dir, 'zenlark-wrapper.sh');
  writeFileSync(
    wrapper,
    `#!/bin/sh
sh -c 'echo $$ > "$1"; shift; exec "$@"' sh ${shellQuote(pidFile)} ${shellQuote(bin)} "$@" \\
  2>>${shellQuote(logFile)} >>${shellQuote(join(dir, 'app.stdout'))}
rc=$?
echo "$rc" > ${shellQuote(statusFile + '.tmp')} && mv ${shellQuote(statusFile + '.tmp')} ${shellQuote(statusFile)}
exit "$rc"
`,
  );
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const driverLog = openSync(join(dir, 'driver.log'), 'a');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      HOME: prof.HOME,
      XDG_CONFIG_HOME: prof.XDG_CONFIG_HOME,
      XDG_DATA_HOME: prof.XDG_DATA_HOME,
      XDG_CACHE_HOME: prof.XDG_CACHE_HOME,
      ...env,
    },
    stdio: ['ignore', driverLog, driverLog],
  });
  closeSync(driverLog);
  const base = `http://127.0.0.1:${port}`;
  const app = new App({ dir, base, driver, logFile, statusFile, pidFile, profile: prof });

  try {
    await until('WebKitWebDriver', 10000, async () => {
      if (driver.exitCode !== null) throw new Error(`driver exited with ${driver.exitCode}`);
      return (await wd(base, 'GET', '/status', undefined, 1000)).ready;
    });
    const session = await wd(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } },
      },
    });
    app.sessionId = session.sessionId;
    app.pid = Number(await until('app pid file', 5000, () => readFileSync(pidFile, 'utf8').trim()));
    await wd(base, 'POST', `/session/${app.sessionId}/timeouts`, { script: 20000 });
    await until('main page', readyMs, async () => {
      const state = await app.eval('return [location.href, document.readyState]');
      return state[0].startsWith('tolva:') && state[1] === 'complete';
    });
    if (welcomeSeen) await markWelcomeSeen(app, readyMs);
  } catch (e) {
    const log = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
    await app.stop().catch(() => {});
    e.message += `\n--- app log (${dir}) ---\n${log.slice(-4000)}`;
    throw e;
  }
  return app;
}

const WELCOME_FLAG = 'tolva.onboarding.v1.seen';

// The page reads the flag once, when its view starts: store it, then reload and wait
// for the new document (the old one carries a marker the new one lacks).
async function markWelcomeSeen(app, readyMs) {
  const stored = await app.eval(
    `if (localStorage.getItem(arguments[0]) === '1') return false;
     localStorage.setItem(arguments[0], '1');
     window.__zenlarkBeforeReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    WELCOME_FLAG,
  );
  if (!stored) return;
  await until('main page after marking the welcome seen', readyMs, async () => {
    const state = await app.eval('return [location.href, document.readyState, window.__zenlarkBeforeReload === true]');
    return state[0].startsWith('tolva:') && state[1] === 'complete' && !state[2];
  });
}

class App {
  constructor({ dir, base, driver, logFile, statusFile, pidFile, profile }) {
    Object.assign(this, { dir, base, driver, logFile, statusFile, pidFile, profile });
    this.sessionId = null;
    this.pid = null;
  }

  #session(method, path, body, timeoutMs) {
    return wd(this.base, method, `/session/${this.sessionId}${path}`, body, timeoutMs);
  }

  /** Runs a synchronous script in the current window; `arguments` are `args`. */
  eval(script, ...args) {
    return this.#session('POST', '/execute/sync', { script, args });
  }

  /** Runs a script whose last argument is the completion callback. */
  evalAsync(script, ...args) {
    return this.#session('POST', '/execute/async', { script, args });
  }

  /** Sends any value to the bridge as is and returns the host's reply. */
  async post(message) {
    const result = await this.evalAsync(POST_SCRIPT, message);
    if ('rejected' in result) throw new Error(`bridge call rejected instead of replying: ${result.rejected}`);
    return result.reply;
  }

  /** A bridge command; resolves with the raw `{ok}` or `{err}` reply. */
  call(cmd, args) {
    return this.post(args === undefined ? { cmd } : { cmd, args });
  }

  /** Makes the first window whose { handle, title, url } satisfies `predicate` current. */
  async switchToWindow(predicate, ms = 10000) {
    const original = await this.#session('GET', '/window');
    try {
      return await until('matching window', ms, async () => {
        for (const handle of await this.#session('GET', '/window/handles')) {
          await this.#session('POST', '/window', { handle });
          const title = await this.#session('GET', '/title');
          const url = await this.#session('GET', '/url');
          if (predicate({ handle, title, url })) return handle;
        }
        return null;
      });
    } catch (e) {
      await this.#session('POST', '/window', { handle: original }).catch(() => {});
      throw e;
    }
  }

  title() {
    return this.#session('GET', '/title');
  }

  url() {
    return this.#session('GET', '/url');
  }

  /** PNG of the current window's page. */
  async screenshot(path) {
    const png = Buffer.from(await this.#session('GET', '/screenshot'), 'base64');
    if (path) writeFileSync(path, png);
    return png;
  }

  /** Everything the app wrote to stderr so far. */
  logText() {
    return readFileSync(this.logFile, 'utf8');
  }

  /** Waits for a stderr line matching `pattern` (string or RegExp); returns the line. */
  async waitForLog(pattern, ms = 10000) {
    const test = typeof pattern === 'string' ? (l) => l.includes(pattern) : (l) => pattern.test(l);
    return until(`log line ${pattern}`, ms, () => this.logText().split('\n').find(test));
  }

  /** The exit code once the app ended (from the wrapper's status file), or null. */
  exitCode() {
    return existsSync(this.statusFile) ? Number(readFileSync(this.statusFile, 'utf8').trim()) : null;
  }

  async waitForExit(ms = 10000) {
    return until('app exit', ms, () => {
      const code = this.exitCode();
      return code === null ? null : { code };
    }).then((r) => r.code);
  }

  isRunning() {
    return this.pid !== null && isAlive(this.pid);
  }

  /** Ends the session, the driver and the app with all of its helper processes. */
  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.sessionId && this.isRunning()) {
      await wd(this.base, 'DELETE', `/session/${this.sessionId}`, undefined, 5000).catch(() => {});
    }
    if (this.pid !== null) await killTree(this.pid);
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      const exited = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill('SIGTERM');
      await Promise.race([exited, sleep(3000)]);
      if (this.driver.exitCode === null && this.driver.signalCode === null) this.driver.kill('SIGKILL');
    }
  }
}
