// Start-up time and memory of the whole app beside a bare WebKitGTK window, run
// alternately. Run through bench/startup.sh, which provides the display, D-Bus session
// and keyring, and builds the bare window ($BARE_WINDOW).
//   node bench/startup.mjs [runs]    (default 7 of each, plus one warm-up of each)
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { appBinary, runRootDir } from '../tests/e2e/lib/app.mjs';
import { descendants, killTree, memoryKb, processName } from '../tests/e2e/lib/proc.mjs';
import { median, writeResult } from './results.mjs';
import { formatReport, profiling, recordSystem } from './profile.mjs';

const SETTLE_MS = 1000;
const SETTLE_STEP_MS = 500;
const SETTLE_LIMIT_MS = 15000;
const LOAD_TIMEOUT_MS = 30000;

const runs = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 7);

// Each subject: what to start and the standard-error line that says its page has loaded.
const subjects = {
  zenlark: { name: 'Zenlark', bin: appBinary(), loaded: 'main page load finished' },
  bare: { name: 'bare WebKitGTK window', bin: process.env.BARE_WINDOW, loaded: 'bare page load finished' },
};
const unusable = (s) => {
  if (s === subjects.bare && !s.bin) return process.env.BARE_WINDOW_ERROR || 'BARE_WINDOW is not set: run bench/startup.sh';
  if (!existsSync(s.bin)) return `binary not found: ${s.bin}`;
  return null;
};

/** The process tree of `pid`, with each process's memory and the sums. */
function memoryOf(pid) {
  const processes = [pid, ...descendants(pid)]
    .map((p) => ({ pid: p, name: processName(p), ...memoryKb(p) }))
    .filter((p) => p.pssKb !== undefined);
  return {
    processes,
    pssKb: processes.reduce((s, p) => s + p.pssKb, 0),
    rssKb: processes.reduce((s, p) => s + p.rssKb, 0),
  };
}

/** One start: spawn → the "loaded" line (ms), then the process tree's memory. */
async function once(subject, tag) {
  const log = createWriteStream(join(runRootDir(), `startup-${tag}.log`));
  const t0 = performance.now();
  const child = spawn(subject.bin, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  let pending = '';
  try {
    const loadMs = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${subject.loaded}" line within ${LOAD_TIMEOUT_MS} ms`)), LOAD_TIMEOUT_MS);
      child.once('error', (e) => {
        clearTimeout(timer);
        reject(e);
      });
      child.stderr.on('data', (chunk) => {
        const t = performance.now();
        log.write(chunk);
        pending += chunk.toString('utf8');
        const lines = pending.split('\n');
        pending = lines.pop();
        if (lines.some((l) => l.includes(subject.loaded))) {
          clearTimeout(timer);
          resolve(t - t0);
        }
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`exited early (code ${code}, signal ${signal})`));
      });
    });
    // Memory once the start has settled: work after the first page (a second page, its
    // web process) comes later on a busy machine, so the tree is read until it holds
    // still — the same processes and PSS within 2 MB over half a second.
    const t1 = performance.now();
    await sleep(SETTLE_MS);
    let tree = memoryOf(child.pid);
    for (;;) {
      await sleep(SETTLE_STEP_MS);
      const next = memoryOf(child.pid);
      const still = next.processes.length === tree.processes.length && Math.abs(next.pssKb - tree.pssKb) < 2048;
      tree = next;
      if (still || performance.now() - t1 > SETTLE_LIMIT_MS) break;
    }
    return { loadMs, ...tree, settledMs: performance.now() - t1 };
  } catch (e) {
    return { error: e.message };
  } finally {
    child.removeAllListeners('exit');
    if (child.pid) await killTree(child.pid).catch((e) => console.log(`  (could not end ${subject.name}: ${e.message})`));
    log.end();
  }
}

const mb = (kb) => (Number.isFinite(kb) ? (kb / 1024).toFixed(1) : '—');
const ms = (x) => (Number.isFinite(x) ? x.toFixed(1) : '—');
const sample = (s) => (s.error ? `FAILED: ${s.error}` : `load ${ms(s.loadMs)} ms, PSS ${mb(s.pssKb)} MB, RSS ${mb(s.rssKb)} MB (${s.processes.length} processes, read ${(s.settledMs / 1000).toFixed(1)} s after the load)`);

const samples = { zenlark: [], bare: [] };
const errors = {};
for (const [key, s] of Object.entries(subjects)) {
  errors[key] = unusable(s);
  if (errors[key]) console.log(`${s.name}: not measured: ${errors[key]}`);
  else console.log(`${s.name}: ${s.bin}`);
}
const active = Object.keys(subjects).filter((k) => !errors[k]);

// Alternating, with the order swapped every round, so a slow spell of the machine
// falls on both; round 0 is a warm-up of each (first-start work: data folders, caches).
for (let i = 0; i <= runs && active.length; i++) {
  const order = i % 2 ? [...active].reverse() : active;
  for (const key of order) {
    // The last round's starts profiled, each with the machine's every process.
    const stopProfile = profiling() && i === runs ? await recordSystem(`startup-${key}`) : null;
    const s = await once(subjects[key], `${key}-${i}`);
    const tag = i === 0 ? 'warm-up' : `run ${i}`;
    console.log(`${tag.padEnd(8)} ${subjects[key].name.padEnd(22)} ${sample(s)}`);
    if (stopProfile) console.log(`  the whole machine from spawn to the settled memory reading, ${formatReport(await stopProfile())}`);
    if (i > 0) samples[key].push(s);
  }
}

for (const key of active) {
  const last = samples[key].filter((s) => !s.error).at(-1);
  if (!last) continue;
  console.log(`\nprocesses of the last good run of ${subjects[key].name} (PSS / RSS MB):`);
  for (const p of last.processes) console.log(`  ${String(p.pid).padStart(7)} ${String(p.name).padEnd(22)} ${mb(p.pssKb).padStart(7)} ${mb(p.rssKb).padStart(7)}`);
}

const med = (key, field) => median(samples[key].map((s) => s[field]));
console.log(`\nmedians of ${runs} runs each:`);
console.log(`  ${''.padEnd(30)} ${'Zenlark'.padStart(10)} ${'bare'.padStart(10)}   ratio / difference`);
const zl = med('zenlark', 'loadMs');
const bl = med('bare', 'loadMs');
console.log(`  ${'start → page loaded (ms)'.padEnd(30)} ${ms(zl).padStart(10)} ${ms(bl).padStart(10)}   ${zl && bl ? `${(zl / bl).toFixed(2)}×` : '—'}`);
for (const field of ['pssKb', 'rssKb']) {
  const z = med('zenlark', field);
  const b = med('bare', field);
  const name = `whole tree ${field === 'pssKb' ? 'PSS' : 'RSS'} (MB)`;
  console.log(`  ${name.padEnd(30)} ${mb(z).padStart(10)} ${mb(b).padStart(10)}   ` +
    `${z && b ? `${(z / b).toFixed(2)}×, ${z >= b ? '+' : ''}${mb(z - b)} MB` : '—'}`);
}
for (const key of active) {
  const failed = samples[key].filter((s) => s.error).length;
  if (failed) console.log(`  ${subjects[key].name}: ${failed} of ${runs} runs failed`);
}

const keep = (s) => (s.error ? { error: s.error } : { loadMs: s.loadMs, pssKb: s.pssKb, rssKb: s.rssKb, settledMs: s.settledMs,
  processes: s.processes.map(({ name, pssKb, rssKb }) => ({ name, pssKb, rssKb })) });
writeResult('startup', {
  runs,
  zenlark: { error: errors.zenlark, samples: samples.zenlark.map(keep) },
  bare: { error: errors.bare, samples: samples.bare.map(keep) },
});
process.exit(active.length === 2 && !Object.values(samples).flat().some((s) => s.error) ? 0 : 1);
