// Start-up time and memory of the whole app. Run through bench/startup.sh, which
// provides the display, D-Bus session and keyring.
//   node bench/startup.mjs [runs]    (default 7, plus one warm-up run)
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, runRootDir } from '../tests/e2e/lib/app.mjs';
import { descendants, killTree, memoryKb, processName } from '../tests/e2e/lib/proc.mjs';

const LOADED = 'main page load finished';
const SETTLE_MS = 1000;
const LOAD_TIMEOUT_MS = 30000;

const runs = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 7);
const bin = appBinary();
if (!existsSync(bin)) {
  console.error(`app binary not found: ${bin}`);
  process.exit(2);
}

async function once(index) {
  const log = createWriteStream(join(runRootDir(), `startup-${index}.log`));
  const t0 = performance.now();
  const child = spawn(bin, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  let pending = '';
  try {
    const loadMs = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${LOADED}" line within ${LOAD_TIMEOUT_MS} ms`)), LOAD_TIMEOUT_MS);
      child.stderr.on('data', (chunk) => {
        const t = performance.now();
        log.write(chunk);
        pending += chunk.toString('utf8');
        const lines = pending.split('\n');
        pending = lines.pop();
        if (lines.some((l) => l.includes(LOADED))) {
          clearTimeout(timer);
          resolve(t - t0);
        }
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`app exited early (code ${code}, signal ${signal})`));
      });
    });
    await sleep(SETTLE_MS);
    const processes = [child.pid, ...descendants(child.pid)].map((pid) => ({ pid, name: processName(pid), ...memoryKb(pid) }));
    const live = processes.filter((p) => p.pssKb !== undefined);
    const pssKb = live.reduce((s, p) => s + p.pssKb, 0);
    const rssKb = live.reduce((s, p) => s + p.rssKb, 0);
    return { loadMs, pssKb, rssKb, processes: live };
  } finally {
    child.removeAllListeners('exit');
    await killTree(child.pid);
    log.end();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mb = (kb) => (kb / 1024).toFixed(1);

console.log(`binary: ${bin}`);
const warm = await once(0);
console.log(`warm-up: ${warm.loadMs.toFixed(0)} ms, PSS ${mb(warm.pssKb)} MB`);
const samples = [];
for (let i = 1; i <= runs; i++) {
  const s = await once(i);
  samples.push(s);
  console.log(`run ${i}: load ${s.loadMs.toFixed(1)} ms, PSS ${mb(s.pssKb)} MB, RSS ${mb(s.rssKb)} MB (${s.processes.length} processes)`);
}

const last = samples.at(-1);
console.log('\nprocesses of the last run (PSS / RSS MB):');
for (const p of last.processes) console.log(`  ${String(p.pid).padStart(7)} ${p.name?.padEnd(22)} ${mb(p.pssKb).padStart(7)} ${mb(p.rssKb).padStart(7)}`);

const loadMedian = median(samples.map((s) => s.loadMs));
const pssMedian = median(samples.map((s) => s.pssKb));
const rssMedian = median(samples.map((s) => s.rssKb));
console.log(`\nmedian of ${runs}: start to main page loaded ${loadMedian.toFixed(1)} ms (aim ≤ 350), ` +
  `PSS ${mb(pssMedian)} MB (aim ≤ 250), RSS ${mb(rssMedian)} MB`);
console.log(`samples ms:  ${samples.map((s) => s.loadMs.toFixed(1)).join(' ')}`);
console.log(`samples PSS: ${samples.map((s) => mb(s.pssKb)).join(' ')}`);
console.log(`samples RSS: ${samples.map((s) => mb(s.rssKb)).join(' ')}`);
