// What the bench scripts share: statistics and the results file each one leaves for
// bench/summary.mjs (JSON in $BENCH_RESULTS, default build/bench-results).
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const resultsDir = () => resolve(process.env.BENCH_RESULTS || join(REPO, 'build/bench-results'));

/** Finite numbers of `xs`, sorted; undefined, null and NaN (a failed run) are left out. */
const finite = (xs) => xs.filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b);

export function median(xs) {
  const s = finite(xs);
  if (!s.length) return undefined;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export const slowest = (xs) => finite(xs).at(-1);

/**
 * Writes `<name>.json` into the results folder: `data` plus the bench's name and the
 * time. Never throws: a bench whose figures cannot be saved says so and goes on.
 */
export function writeResult(name, data) {
  const file = join(resultsDir(), `${name}.json`);
  try {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, `${JSON.stringify({ bench: name, at: new Date().toISOString(), ...data }, null, 1)}\n`);
    console.log(`results: ${file}`);
  } catch (e) {
    console.log(`results could not be written to ${file}: ${e.message}`);
  }
}
