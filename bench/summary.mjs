// The closing table of `make bench`: each aim beside this run's figure, read from the
// results files that bench/startup.sh, bench/capture.sh and bench/streaming.sh leave in
// $BENCH_RESULTS (default build/bench-results). A bench that failed or left no file
// shows as "not measured" with its reason; the exit code is then 1.
//   node bench/summary.mjs [results folder]
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, resultsDir, slowest } from './results.mjs';

const BENCHES = {
  startup: 'bench/startup.sh',
  capture: 'bench/capture.sh',
  streaming: 'bench/streaming.sh',
};

const ms = (x) => `${Math.round(x)} ms`;
const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
const times = (a, b) => a / b;
const x2 = (r) => `${r.toFixed(2)}×`;
const ok = (x) => typeof x === 'number' && Number.isFinite(x);
const pick = (list, key) => (list ?? []).map((s) => s?.[key]);

class NotMeasured extends Error {}
const need = (cond, why) => {
  if (!cond) throw new NotMeasured(why);
};

/** A bench's results, or NotMeasured with the reason. */
function bench(results, name) {
  const r = results[name];
  need(r, `no results from ${BENCHES[name]} (it did not finish; see its output above)`);
  need(!r.error, `${BENCHES[name]} failed: ${r.error}`);
  return r;
}

// One function per aim: each returns { now, met, note? } or throws NotMeasured.
const AIMS = [
  {
    measure: 'trigger → new frame painted',
    aim: '≤ 0.4× Flameshot and ≤ 250 ms',
    figure(results) {
      const c = bench(results, 'capture');
      need(!c.zenlark?.error, `Zenlark: ${c.zenlark?.error}`);
      const zen = median(pick(c.zenlark.trigger, 'frame'));
      need(ok(zen), 'no capture showed the new frame');
      need(!c.flameshot?.error, `${ms(zen)}; no Flameshot baseline: ${c.flameshot?.error}`);
      const fl = median(pick(c.flameshot.runs, 'lastPaint'));
      need(ok(fl), `${ms(zen)}; Flameshot never painted its picture`);
      const r = times(zen, fl);
      return { now: `${x2(r)} Flameshot (${ms(zen)} vs ${ms(fl)})`, met: r <= 0.4 && zen <= 250 };
    },
  },
  {
    measure: 'shortcut key press → overlay viewable',
    aim: '≤ 0.5× Flameshot',
    figure(results) {
      const c = bench(results, 'capture');
      need(!c.zenlark?.error, `Zenlark: ${c.zenlark?.error}`);
      const zen = median(pick(c.zenlark.shortcut, 'map'));
      need(ok(zen), 'the shortcut never brought up the overlay');
      need(!c.flameshot?.error, `${ms(zen)}; no Flameshot baseline: ${c.flameshot?.error}`);
      const fl = median(pick(c.flameshot.runs, 'map'));
      need(ok(fl), `${ms(zen)}; the Flameshot window never mapped`);
      const r = times(zen, fl);
      return { now: `${x2(r)} Flameshot (${ms(zen)} vs ${ms(fl)})`, met: r <= 0.5 };
    },
  },
  {
    measure: 'mousedown → seen by the overlay page',
    aim: '≤ 50 ms',
    figure(results) {
      const c = bench(results, 'capture');
      need(!c.zenlark?.error, `Zenlark: ${c.zenlark?.error}`);
      need(c.zenlark.overlayHooks, 'the overlay page could not be instrumented');
      const xs = pick(c.zenlark.trigger, 'downSeen');
      const m = median(xs);
      need(ok(m), 'the overlay page saw no mousedown');
      const seen = xs.filter(ok).length;
      return {
        now: `${ms(m)} median, slowest ${ms(slowest(xs))}`,
        met: m <= 50 && seen === xs.length,
        note: seen < xs.length ? `${xs.length - seen} of ${xs.length} mousedowns never reached the page` : undefined,
      };
    },
  },
  {
    measure: 'mouseup → "image-captured" in main',
    aim: 'median ≤ 100 ms, slowest of 7 ≤ 200 ms',
    figure(results) {
      const c = bench(results, 'capture');
      need(!c.zenlark?.error, `Zenlark: ${c.zenlark?.error}`);
      const xs = pick(c.zenlark.trigger, 'handled');
      const m = median(xs);
      need(ok(m), 'no drag delivered "image-captured"');
      const got = xs.filter(ok).length;
      return {
        now: `${ms(m)} median, slowest ${ms(slowest(xs))} (of ${xs.length})`,
        // A drag that delivered nothing is slower than any figure.
        met: m <= 100 && slowest(xs) <= 200 && got === xs.length,
        note: got < xs.length ? `${xs.length - got} of ${xs.length} drags delivered nothing` : undefined,
      };
    },
  },
  {
    measure: 'page confirmation (or its successor)',
    aim: 'on every capture',
    figure(results) {
      const c = bench(results, 'capture');
      need(!c.zenlark?.error, `Zenlark: ${c.zenlark?.error}`);
      need(c.zenlark.overlayHooks, 'the overlay page could not be instrumented');
      const all = [...(c.zenlark.trigger ?? []), ...(c.zenlark.shortcut ?? [])];
      need(all.length, 'no captures');
      // The successor of the confirmation: the still over the page goes at the user's
      // first pointer move or press, so a drag never waits for the page's note. Either
      // uncovers the page; the host's fallback must never have to.
      const how = (r) => r.handedOver ?? (r.confirmed ? 'confirmation' : undefined);
      const byConfirmation = all.filter((r) => how(r) === 'confirmation').length;
      const byPointer = all.filter((r) => how(r) === 'pointer input').length;
      const fellBack = all.filter((r) => r.fallback).length;
      return {
        now:
          `${byConfirmation + byPointer} of ${all.length} captures (${byConfirmation} by the page's confirmation, ` +
          `${byPointer} by the first pointer input), host fell back on ${fellBack}`,
        met: byConfirmation + byPointer === all.length && fellBack === 0,
      };
    },
  },
  {
    measure: 'whole-app PSS after start',
    aim: '≤ bare + 40 MB',
    figure(results) {
      const s = bench(results, 'startup');
      need(!s.zenlark?.error, `Zenlark: ${s.zenlark?.error}`);
      const zen = median(pick(s.zenlark.samples, 'pssKb'));
      need(ok(zen), 'no start of the app was measured');
      need(!s.bare?.error, `${mb(zen)}; no bare window baseline: ${s.bare?.error}`);
      const bare = median(pick(s.bare.samples, 'pssKb'));
      need(ok(bare), `${mb(zen)}; no start of the bare window was measured`);
      const more = zen - bare;
      return { now: `bare ${more >= 0 ? '+' : '−'} ${mb(Math.abs(more))} (${mb(zen)} vs ${mb(bare)})`, met: more <= 40 * 1024 };
    },
  },
  {
    measure: 'start → main page loaded',
    aim: '≤ 1.05× bare',
    figure(results) {
      const s = bench(results, 'startup');
      need(!s.zenlark?.error, `Zenlark: ${s.zenlark?.error}`);
      const zen = median(pick(s.zenlark.samples, 'loadMs'));
      need(ok(zen), 'no start of the app was measured');
      need(!s.bare?.error, `${ms(zen)}; no bare window baseline: ${s.bare?.error}`);
      const bare = median(pick(s.bare.samples, 'loadMs'));
      need(ok(bare), `${ms(zen)}; no start of the bare window was measured`);
      const r = times(zen, bare);
      return { now: `${x2(r)} bare (${ms(zen)} vs ${ms(bare)})`, met: r <= 1.05 };
    },
  },
  {
    measure: 'streaming: longest frame / render cost',
    aim: '≤ 50 ms in every run / ≤ 0.4 s',
    figure(results) {
      const s = bench(results, 'streaming');
      const all = s.samples ?? [];
      const runs = all.filter((r) => !r.failed && ok(r.longestFrameMs));
      need(runs.length, 'no run finished');
      const longest = pick(runs, 'longestFrameMs');
      // Main-thread CPU time of the page's web process while the answer streamed, above
      // what the same thread spends idle over the same time.
      const cost = median(runs.map((r) => (ok(r.mainMs) && ok(r.idleMainMs) ? Math.max(0, r.mainMs - r.idleMainMs) : undefined)));
      need(ok(cost), 'no main-thread time was measured');
      const worst = slowest(longest);
      // A run that broke off or drew the answer wrong cannot show the aim is met.
      const failed = all.filter((r) => !runs.includes(r) || r.problems?.length).length;
      return {
        now: `${ms(worst)} (median ${ms(median(longest))}) / ${(cost / 1000).toFixed(2)} s`,
        met: worst <= 50 && cost <= 400 && !failed,
        note: failed ? `${failed} of ${all.length} runs broke off or drew the answer wrong` : undefined,
      };
    },
  },
];

/** The table's rows from the results of one run: { measure, now, aim, met, note }. */
export function evaluate(results) {
  return AIMS.map(({ measure, aim, figure }) => {
    try {
      const { now, met, note } = figure(results);
      return { measure, now, aim, met: met ? 'yes' : 'NO', note };
    } catch (e) {
      if (!(e instanceof NotMeasured)) throw e;
      return { measure, now: 'not measured', aim, met: '—', note: e.message };
    }
  });
}

/** The rows as a Markdown table, with the reasons for unmeasured rows below it. */
export function render(rows) {
  const cells = [['Measure', 'Now', 'Aim', 'Met?'], ...rows.map((r) => [r.measure, r.now, r.aim, r.met])];
  const widths = cells[0].map((_, i) => Math.max(...cells.map((c) => c[i].length)));
  const line = (c) => `| ${c.map((v, i) => v.padEnd(widths[i])).join(' | ')} |`;
  const out = [line(cells[0]), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...cells.slice(1).map(line)];
  const notes = rows.filter((r) => r.note);
  if (notes.length) out.push('', ...notes.map((r) => `- ${r.measure}: ${r.note}`));
  return out.join('\n');
}

/** Whatever results files the folder holds; an unreadable one counts as missing. */
export function readResults(dir) {
  const results = {};
  for (const name of Object.keys(BENCHES)) {
    const file = join(dir, `${name}.json`);
    if (!existsSync(file)) continue;
    try {
      results[name] = JSON.parse(readFileSync(file, 'utf8'));
    } catch (e) {
      results[name] = { error: `its results file ${file} is unreadable: ${e.message}` };
    }
  }
  return results;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = resolve(process.argv[2] ?? resultsDir());
  const results = readResults(dir);
  const rows = evaluate(results);
  console.log(`\nAims, from this run's figures (${dir}):\n`);
  console.log(render(rows));
  const when = Object.entries(results).filter(([, r]) => r.at).map(([name, r]) => `${name} ${r.at}`);
  if (when.length) console.log(`\nmeasured: ${when.join(', ')}`);
  if (results.capture?.loadStart) console.log(`machine load during the capture bench: ${results.capture.loadStart} … ${results.capture.loadEnd ?? '?'}`);
  process.exitCode = rows.some((r) => r.met === '—') ? 1 : 0;
}
