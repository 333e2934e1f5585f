// The real account server (build/server/zenlark-server) for journeys in account mode,
// with a real SMTP server (aiosmtpd) receiving its sign-in mails. The upstreams and the
// OpenID provider are the fakes a test hands in.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { REPO_ROOT, freePort, runRootDir } from './app.mjs';
import { killTree } from './proc.mjs';

export const SERVER_BINARY = process.env.ZENLARK_SERVER_BIN ?? join(REPO_ROOT, 'build/server/zenlark-server');
const PYTHON = process.env.ZENLARK_TEST_PYTHON ?? '/usr/bin/python3';

let serverCounter = 0;

/** Lines a child writes, kept; `wait(re)` resolves with the first line matching. */
function collect(stream) {
  const lines = [];
  let partial = '';
  const waiters = [];
  stream.setEncoding('utf8');
  stream.on('data', (text) => {
    const parts = (partial + text).split('\n');
    partial = parts.pop();
    for (const line of parts) {
      lines.push(line);
      for (const w of [...waiters]) {
        const m = w.re.exec(line);
        if (m) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(m);
        }
      }
    }
  });
  return {
    lines,
    wait(re, what, ms = 15000) {
      for (const line of lines) {
        const m = re.exec(line);
        if (m) return Promise.resolve(m);
      }
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms:\n${lines.join('\n')}`)), ms);
        waiters.push({ re, resolve: (m) => (clearTimeout(timer), resolve(m)) });
      });
    },
  };
}

/** aiosmtpd on 127.0.0.1; `codes()` are the sign-in codes of the mails received so far, oldest first. */
export async function startSmtp() {
  const dir = join(runRootDir(), `smtp-${process.pid}-${++serverCounter}`);
  mkdirSync(dir, { recursive: true });
  const child = spawn(PYTHON, [join(REPO_ROOT, 'server/tests/fakes/smtp_server.py'), '--out', dir], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const out = collect(child.stdout);
  const err = collect(child.stderr);
  const [, port] = await out.wait(/^(\d+)$/, 'SMTP port').catch((e) => {
    e.message += `\n${err.lines.join('\n')}`;
    throw e;
  });
  const mails = () =>
    readdirSync(dir)
      .filter((f) => f.endsWith('.eml'))
      .sort((a, b) => parseInt(a) - parseInt(b))
      .map((f) => ({
        text: readFileSync(join(dir, f), 'utf8'),
        envelope: JSON.parse(readFileSync(join(dir, f.replace(/\.eml$/, '.json')), 'utf8')),
      }));
  return {
    url: `smtp://127.0.0.1:${port}`,
    mails,
    /** The six-digit codes, one a mail. */
    codes: () => mails().map((m) => /\b(\d{6})\b/.exec(m.text.split(/\r?\n\r?\n/).slice(1).join('\n'))?.[1]),
    close() {
      child.stdin.end();
      return killTree(child.pid);
    },
  };
}

/**
 * Starts zenlark-server on a free loopback port with `env` (ZENLARK_* settings) over a
 * fresh SQLite database; resolves once it listens. `admin(args)` runs the admin command
 * on the same database.
 */
export async function startAccountServer(env = {}) {
  if (!existsSync(SERVER_BINARY)) throw new Error(`server binary not found: ${SERVER_BINARY} (make server)`);
  const dir = join(runRootDir(), `account-server-${process.pid}-${++serverCounter}`);
  mkdirSync(dir, { recursive: true });
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const settings = {
    ZENLARK_LISTEN: `127.0.0.1:${port}`,
    ZENLARK_PUBLIC_URL: url,
    ZENLARK_DATABASE: join(dir, 'accounts.sqlite3'),
    ZENLARK_THREADS: '2',
    ...env,
  };
  // Only the settings given here: a ZENLARK_* variable of the run must not leak in.
  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('ZENLARK_')));
  const child = spawn(SERVER_BINARY, [], { env: { ...base, ...settings }, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = collect(child.stderr);
  collect(child.stdout);
  let exited = null;
  child.on('exit', (code, signal) => (exited = code ?? signal));
  const deadline = Date.now() + 15000;
  while (!log.lines.some((l) => l.includes('Listening on '))) {
    if (exited !== null) throw new Error(`zenlark-server exited (${exited}):\n${log.lines.join('\n')}`);
    if (Date.now() > deadline) throw new Error(`zenlark-server did not listen within 15 s:\n${log.lines.join('\n')}`);
    await sleep(50);
  }
  return {
    url,
    log: log.lines,
    settings,
    /** Runs `zenlark-server admin …` on this server's database; resolves with { code, stdout, stderr }. */
    admin(args) {
      return new Promise((resolve) => {
        const run = spawn(SERVER_BINARY, ['admin', ...args], { env: { ...base, ...settings }, stdio: ['ignore', 'pipe', 'pipe'] });
        let stdout = '';
        let stderr = '';
        run.stdout.on('data', (d) => (stdout += d));
        run.stderr.on('data', (d) => (stderr += d));
        run.on('exit', (code) => resolve({ code, stdout, stderr }));
      });
    },
    async close() {
      if (exited === null) await killTree(child.pid, 5000);
    },
  };
}
