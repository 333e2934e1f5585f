// Runs the suite once more on a moved clock: a year ahead, a few seconds after local
// midnight, in a zone whose offset from UTC is not whole hours (so the local and the UTC
// day differ). A test that compares a fixed date with the real one, counts "today" as 24
// hours back, or takes local time for UTC fails here even if it passes today.
//
// libfaketime moves the clock for the whole process and its workers: Date, the TLS
// checks, the fakes' stamps. The monotonic clock stays real, so timers run at their pace.
// Usage: node test/laterClock.mjs [vitest filters...]
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ZONE = 'Asia/Kathmandu';
const SECONDS_AFTER_MIDNIGHT = 5;

process.env.TZ = ZONE;
const real = new Date();
const later = new Date(real.getFullYear() + 1, real.getMonth(), real.getDate(), 0, 0, SECONDS_AFTER_MIDNIGHT);
const offsetSeconds = Math.round((later.getTime() - real.getTime()) / 1000);

const ui = fileURLToPath(new URL('..', import.meta.url));
const vitest = fileURLToPath(new URL('../node_modules/vitest/vitest.mjs', import.meta.url));
console.log(`Moved clock: ${later.toString()}`);

const run = spawnSync(
  'faketime',
  ['-m', '-f', `+${offsetSeconds}`, process.execPath, vitest, 'run', ...process.argv.slice(2)],
  {
    cwd: ui,
    stdio: 'inherit',
    env: { ...process.env, TZ: ZONE, FAKETIME_DONT_FAKE_MONOTONIC: '1' },
  },
);
if (run.error) {
  console.error(`Could not run faketime (Debian package faketime): ${run.error.message}`);
  process.exit(1);
}
process.exit(run.status ?? 1);
