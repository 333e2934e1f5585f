// Streaming a long answer into the real app: a 20,000-character Markdown answer with
// tables and code, sent by a local Anthropic fake in 1,000 deltas after a typed article
// link and a click on Summarize. Measures the main page's web process (main-thread CPU time from
// /proc) and its frames (gaps between requestAnimationFrame callbacks). Run through
// bench/streaming.sh, which provides the display, D-Bus session and keyring.
//   node bench/streaming.mjs [runs]    (default 3, plus one warm-up run)
//   BENCH_DELTA_MS=5                   pause between two deltas in the fake's stream
//   BENCH_PROFILE=1                    also records the main thread with perf (bench/profile.mjs)
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from '../tests/e2e/lib/app.mjs';
import { anthropicTextEvents, createTestCA, startFake, startMessagesFake, streamSse } from '../tests/e2e/lib/fakes.mjs';
import { click, find, forgetAccount, reload, type, useAnthropicKey, viewShown } from '../tests/e2e/lib/journey.mjs';
import { descendants, processName } from '../tests/e2e/lib/proc.mjs';
import { formatReport, profiling, recordThread } from './profile.mjs';
import { writeResult } from './results.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 3);
const DELTA_MS = Number(process.env.BENCH_DELTA_MS ?? 5);
const DELTAS = 1000;
const IDLE_MS = 1500;
const KEY = 'sk-ant-bench-streaming';
const LINK_FIELD = 'Paste a link to an article or video — Zenlark pulls in the text';

// ---- the answer ----

const ANSWER = readFileSync(join(HERE, 'streaming/answer.md'), 'utf8').replace(/\n$/, '');
// The answer's last words: once they are on screen, the whole text is.
const END = ANSWER.slice(ANSWER.lastIndexOf('. ') + 2);
const EXPECTED = {
  tables: ANSWER.match(/^\|[-:| ]+\|$/gm)?.length ?? 0,
  codeBlocks: (ANSWER.match(/^```/gm)?.length ?? 0) / 2,
};

/** `text` cut into `n` pieces of (nearly) equal length, in UTF-16 code units. */
function deltasOf(text, n) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(text.slice(Math.round((i * text.length) / n), Math.round(((i + 1) * text.length) / n)));
  return out;
}

// ---- the Anthropic fake ----

async function startAnthropic() {
  const sent = [];
  const fake = await startMessagesFake({
    title: () => 'Quarterly performance review',
    stream: async (res) => {
      const record = { start: Date.now(), end: null };
      sent.push(record);
      await streamSse(res, anthropicTextEvents(deltasOf(ANSWER, DELTAS)), { delayMs: DELTA_MS });
      record.end = Date.now();
    },
  });
  return { fake, sent };
}

// The article behind the typed link, served as Jina Reader would (over HTTPS, through
// the host). The page itself is on the same fake, should the reader fall back to it.
const ARTICLE = `# Quarterly report

Revenue, margins and risks by region for the third quarter, with the finance team's notes.
`;

async function startArticle() {
  const tls = await createTestCA();
  const fake = await startFake({ https: true, tls });
  const link = `${fake.url}/report`;
  const markdown = (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(ARTICLE);
  };
  fake.route(`GET /${link}`, markdown);
  fake.route('GET /report', markdown);
  return { fake, link, caFile: tls.caFile };
}

// ---- CPU time from /proc ----

/** Time on a CPU, in ms, of one thread (schedstat has nanoseconds); null when gone. */
function threadCpuMs(pid, tid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
  } catch {
    return null;
  }
}

/** Main thread (its tid is the pid) and all threads of a process, in ms. */
function cpuOf(pid) {
  let all = 0;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) all += threadCpuMs(pid, tid) ?? 0;
  } catch {
    return null;
  }
  return { main: threadCpuMs(pid, pid) ?? 0, all };
}

const webProcesses = (appPid) => descendants(appPid).filter((pid) => processName(pid)?.startsWith('WebKitWebProc'));

/**
 * The web process that draws the main page: the one that spins while the page does. On a
 * busy machine a short loop gets little CPU time, so the loop grows until one process
 * clearly stands out.
 */
async function mainWebProcess(app) {
  const pids = webProcesses(app.pid);
  let gained = [];
  for (const loopMs of [400, 1500, 4000]) {
    const before = pids.map(cpuOf);
    await app.eval(`const t = performance.now(); while (performance.now() - t < ${loopMs}) {}`);
    gained = pids.map((pid, i) => (cpuOf(pid)?.main ?? 0) - (before[i]?.main ?? 0));
    const order = gained.map((g, i) => [g, i]).sort((a, b) => b[0] - a[0]);
    const [[top, best] = [0, -1], [second] = [0]] = order;
    if (best >= 0 && top >= 100 && top >= 3 * second) return pids[best];
  }
  throw new Error(`no single web process ran the main page's script (gains ${gained.map(Math.round).join(', ')} ms)`);
}

// ---- the page side ----

// Records every animation frame, and the frames in which the newest answer first shows
// text and first shows its last words. Cheap per frame: one query and one text read.
const PROBE = `
const end = arguments[0];
if (window.__zlStream) window.__zlStream.stop = true;
const p = (window.__zlStream = { frames: [], clicked: null, firstText: null, complete: null, stop: false });
document.addEventListener('click', () => { if (p.clicked === null) p.clicked = performance.now(); }, { capture: true, once: true });
const tick = (t) => {
  if (p.stop) return;
  p.frames.push(t);
  const answers = document.querySelectorAll('.answer-markdown');
  const last = answers[answers.length - 1];
  if (last) {
    const text = last.textContent;
    if (p.firstText === null && text.length > 0) p.firstText = t;
    if (p.complete === null && text.includes(end)) p.complete = t;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return performance.timeOrigin;`;

// Resolves once the answer's last words are on screen and the card no longer streams.
const DONE = `
const done = arguments[arguments.length - 1];
const deadline = performance.now() + 15000;
const check = () => {
  const p = window.__zlStream;
  const finished = p && p.complete !== null && !document.body.textContent.includes('typing…');
  if (finished || performance.now() > deadline) done(finished);
  else setTimeout(check, 100);
};
check();`;

const RESULT = `
const p = window.__zlStream;
p.stop = true;
const answers = document.querySelectorAll('.answer-markdown');
const last = answers[answers.length - 1];
return {
  frames: p.frames, clicked: p.clicked, firstText: p.firstText, complete: p.complete,
  tables: last ? last.querySelectorAll('table').length : 0,
  codeBlocks: last ? last.querySelectorAll('pre').length : 0,
  coloured: last ? last.querySelectorAll('pre [class^="hljs-"]').length : 0,
};`;

function frameStats(frames, from, to) {
  const inside = frames.filter((t) => t >= from && t <= to);
  const gaps = inside.slice(1).map((t, i) => t - inside[i]);
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    count: inside.length,
    longest: sorted.at(-1) ?? 0,
    p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    over50: gaps.filter((g) => g > 50).length,
  };
}

// ---- one run ----

async function once(app, article, anthropic, label) {
  const problems = [];
  // A fresh page per run: the same starting point, with no earlier answer on it.
  await reload(app);
  if ((await viewShown(app)) !== 'working') throw new Error('the page does not show the working view');
  await type(app, { field: LINK_FIELD }, article.link);
  await find(app, { text: 'Link ready.', partial: true });
  const webPid = await mainWebProcess(app);

  const timeOrigin = await app.eval(PROBE, END);
  // What the page and the probe cost while nothing happens, over the same process.
  const idleStart = cpuOf(webPid);
  await sleep(IDLE_MS);
  const idleEnd = cpuOf(webPid);
  const idleRate = (idleEnd.main - idleStart.main) / IDLE_MS;

  const streamedBefore = anthropic.sent.length;
  const stopProfile = profiling() ? await recordThread(webPid, `streaming-${label}`) : null;
  const cpu0 = cpuOf(webPid);
  const t0 = Date.now();
  await click(app, { button: 'Summarize' });
  let finished = false;
  while (!finished && Date.now() - t0 < 120000) finished = await app.evalAsync(DONE);
  const cpu1 = cpuOf(webPid);
  const wallMs = Date.now() - t0;
  const profile = (await stopProfile?.()) ?? null;
  const page = await app.eval(RESULT);

  if (!finished) problems.push('the answer did not finish on screen within 120 s');
  if (anthropic.sent.length !== streamedBefore + 1) problems.push(`${anthropic.sent.length - streamedBefore} streamed requests instead of 1`);
  if (page.tables !== EXPECTED.tables) problems.push(`${page.tables} tables on screen, the answer has ${EXPECTED.tables}`);
  if (page.codeBlocks !== EXPECTED.codeBlocks) problems.push(`${page.codeBlocks} code blocks on screen, the answer has ${EXPECTED.codeBlocks}`);
  if (page.coloured === 0) problems.push('no coloured code');

  const stream = anthropic.sent.at(-1);
  const epoch = (t) => timeOrigin + t;
  const frames = page.firstText !== null && page.complete !== null ? frameStats(page.frames, page.firstText, page.complete) : null;
  return {
    problems,
    webPid,
    wallMs,
    mainMs: cpu1.main - cpu0.main,
    allMs: cpu1.all - cpu0.all,
    idleMainMs: idleRate * wallMs,
    clickToText: page.firstText !== null && page.clicked !== null ? page.firstText - page.clicked : null,
    onScreenMs: frames ? page.complete - page.firstText : null,
    sendMs: stream?.end ? stream.end - stream.start : null,
    // How long after the fake wrote its last delta the last words were on screen.
    lagMs: stream?.end && page.complete !== null ? epoch(page.complete) - stream.end : null,
    frames,
    profile,
  };
}

// ---- report ----

const median = (xs) => {
  const s = xs.filter((x) => x !== null && Number.isFinite(x)).sort((a, b) => a - b);
  if (s.length === 0) return null;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => (x === null || x === undefined ? '—' : `${Math.round(x)} ms`);

function line(r) {
  const f = r.frames;
  return (
    `web process ${r.webPid}: main thread ${ms(r.mainMs)} (idle would be ${ms(r.idleMainMs)}), all threads ${ms(r.allMs)}, ` +
    `click → first text ${ms(r.clickToText)}, first text → last words ${ms(r.onScreenMs)} ` +
    `(fake sent for ${ms(r.sendMs)}, last words ${ms(r.lagMs)} after the last delta); ` +
    (f ? `${f.count} frames, longest ${ms(f.longest)}, p95 ${ms(f.p95)}, ${f.over50} over 50 ms` : 'no frames')
  );
}

const anthropic = await startAnthropic();
const article = await startArticle();
let app;
let failed = false;
let error = null;
const samples = [];
try {
  app = await startApp({
    env: {
      TOLVA_ANTHROPIC_BASE_URL: anthropic.fake.url,
      TOLVA_JINA_BASE_URL: article.fake.url,
      SSL_CERT_FILE: article.caFile,
    },
  });
  await forgetAccount(app);
  await useAnthropicKey(app, KEY);
  console.log(`answer: ${ANSWER.length} characters in ${DELTAS} deltas, ${DELTA_MS} ms apart; ` +
    `${EXPECTED.tables} tables, ${EXPECTED.codeBlocks} code blocks`);

  const warm = await once(app, article, anthropic, 'warm-up');
  console.log(`warm-up: ${line(warm)}`);
  for (let i = 1; i <= runs; i++) {
    let r;
    try {
      r = await once(app, article, anthropic, `run${i}`);
      console.log(`run ${i}: ${line(r)}`);
      if (r.profile) console.log(`  main thread by library, ${formatReport(r.profile)}`);
    } catch (e) {
      // The next run starts from a reloaded page; this one counts as failed.
      r = { failed: true, problems: [`the run broke off: ${e.message.split('\n')[0]}`] };
      console.log(`run ${i}: FAILED`);
    }
    samples.push(r);
    for (const p of r.problems) console.log(`  problem: ${p}`);
    failed ||= r.problems.length > 0;
  }

  const pick = (f) => median(samples.map(f));
  console.log(`\nmedian of ${runs}:`);
  console.log(`  main-thread CPU time of the main page's web process, click → answer done: ${ms(pick((r) => r.mainMs))} ` +
    `(idle baseline for the same time ${ms(pick((r) => r.idleMainMs))}); all of its threads ${ms(pick((r) => r.allMs))}`);
  console.log(`  longest frame while the answer streams: ${ms(pick((r) => r.frames?.longest))}, ` +
    `p95 ${ms(pick((r) => r.frames?.p95))}, frames over 50 ms: ${pick((r) => r.frames?.over50) ?? '—'}`);
  console.log(`  first text → last words on screen ${ms(pick((r) => r.onScreenMs))}; the fake sent for ${ms(pick((r) => r.sendMs))}; ` +
    `last words ${ms(pick((r) => r.lagMs))} after the last delta`);
  console.log(`samples main ms: ${samples.map((r) => Math.round(r.mainMs)).join(' ')}`);
  console.log(`samples longest frame ms: ${samples.map((r) => Math.round(r.frames?.longest ?? NaN)).join(' ')}`);
  const warnings = app.logText().split('\n').filter((l) => /\b(warning|error)\b/i.test(l));
  if (warnings.length) console.log(`\napp log warnings/errors:\n${warnings.slice(-10).join('\n')}`);
} catch (e) {
  failed = true;
  error = e.message;
  console.error(e.stack ?? String(e));
} finally {
  await app?.stop().catch((e) => console.log(`(could not stop the app: ${e.message})`));
  await anthropic.fake.close();
  await article.fake.close();
  writeResult('streaming', {
    runs,
    deltaMs: DELTA_MS,
    error,
    samples: samples.map((r) => (r.failed ? { failed: true, problems: r.problems } : {
      mainMs: r.mainMs, idleMainMs: r.idleMainMs, allMs: r.allMs, wallMs: r.wallMs,
      longestFrameMs: r.frames?.longest, p95FrameMs: r.frames?.p95, framesOver50: r.frames?.over50, problems: r.problems,
      profile: r.profile?.lines,
    })),
  });
}
process.exit(failed ? 1 : 0);
