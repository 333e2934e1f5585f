// Where a thread's time goes, by library: `perf record` on one thread while a bench
// measures it, then `perf report` sorted by shared object. Enough to tell script
// (JavaScriptCore and its JIT code) from style, layout and painting (WebKit, cairo,
// pixman, Mesa) without symbols. Off unless BENCH_PROFILE=1; needs `perf`.
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { resultsDir } from './results.mjs';

export const profiling = () => process.env.BENCH_PROFILE === '1';

/**
 * Starts recording thread `tid`; resolves to a `stop()` that ends the recording and
 * resolves to the report's lines (percent, library), or null when perf is not there.
 */
export function recordThread(tid, name) {
  return record(['-F', '997', '-t', String(tid)], name, ['dso']);
}

/**
 * Starts recording every process on every CPU (who keeps the machine busy, and in which
 * library); resolves like `recordThread`, the report sorted by process name and library.
 */
export function recordSystem(name) {
  return record(['-F', '499', '-a'], name, ['comm', 'dso']);
}

async function record(args, name, sort) {
  const file = join(resultsDir(), `${name}.perf.data`);
  const perf = spawn('perf', ['record', '-q', ...args, '-o', file], { stdio: 'ignore' });
  const started = await new Promise((resolve) => {
    perf.once('error', () => resolve(false));
    perf.once('spawn', () => resolve(true));
  });
  if (!started) return async () => null;
  // perf opens its counters a moment after it starts.
  await new Promise((resolve) => setTimeout(resolve, 150));
  return async () => {
    const exited = new Promise((resolve) => perf.once('exit', resolve));
    perf.kill('SIGINT');
    await exited;
    return report(file, sort);
  };
}

/** The entries (library, or process and library) with at least 1% of the samples, largest first. */
export function report(file, sort = ['dso']) {
  const out = spawnSync('perf', ['report', '-i', file, '--stdio', '--sort', sort.join(','), '--percent-limit', '1'], {
    encoding: 'utf8',
  });
  if (out.status !== 0) return null;
  const lines = [];
  for (const line of out.stdout.split('\n')) {
    const m = /^\s*([\d.]+)%\s+(.+?)\s*$/.exec(line);
    if (m) lines.push({ percent: Number(m[1]), what: m[2].replace(/\s{2,}/g, '  ') });
  }
  const samples = /^# Samples: (\S+) of event/m.exec(out.stdout)?.[1] ?? "?";
  return { file, samples, lines };
}

export function formatReport(r) {
  if (!r) return 'no profile (perf missing or failed)';
  return `${r.samples} samples (${r.file}):\n` + r.lines.map((l) => `    ${l.percent.toFixed(1).padStart(5)}%  ${l.what}`).join('\n');
}
