// The answer renderer's own work, outside the app: the renderer (ui/src/views/markdown)
// is bundled with rolldown from ui/node_modules and driven in Node on a jsdom document,
// each answer growing frame by frame as a stream shows it. No layout or painting: this
// is the script work (splitting, Markdown parsing, highlighting, React) that grows with
// the answer. Beside each hostile answer, in the same run: an ordinary answer
// (bench/streaming/answer.md repeated) of the same length, grown in the same frames.
//   node bench/render.mjs [runs]      (default 3; the median of the runs is reported, and
//                                      the growth from the fastest run of each length; the
//                                      ordinary answer is measured once)
//   BENCH_RENDER_SRC=/path/to/ui/src  another checkout's renderer, for a before/after
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { median, writeResult } from './results.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const UI = resolve(HERE, '../ui');
const SRC = resolve(process.env.BENCH_RENDER_SRC || join(UI, 'src'));
const runs = Number(process.argv[2] ?? process.env.BENCH_RUNS ?? 3);
// What a render may hold the page's main thread for in this bench (no layout here).
const LONGEST_RENDER_AIM_MS = 250;
// Twice the answer, at most this many times the work (2 when it grows linearly, 4 when
// with its square). Below GROWTH_FLOOR_MS in all, the work is too small to tell.
const GROWTH_AIM = 2.6;
const GROWTH_FLOOR_MS = 50;

const requireUi = createRequire(join(UI, 'package.json'));

async function bundleRenderer(dir) {
  const entry = join(dir, 'entry.mjs');
  writeFileSync(entry, [
    `export { AnswerBlocks } from ${JSON.stringify(join(SRC, 'views/markdown/AnswerBlocks.tsx'))};`,
    "export { createElement } from 'react';",
    "export { createRoot } from 'react-dom/client';",
    "export { flushSync } from 'react-dom';",
  ].join('\n'));
  const { rolldown } = await import(pathToFileURL(requireUi.resolve('rolldown')).href);
  const bundle = await rolldown({
    input: entry,
    platform: 'node',
    resolve: { modules: [join(UI, 'node_modules')] },
    transform: { define: { 'process.env.NODE_ENV': '"production"' } },
    logLevel: 'silent',
  });
  const file = join(dir, 'renderer.mjs');
  await bundle.write({ file, format: 'esm' });
  return file;
}

function installDocument() {
  const { JSDOM } = requireUi('jsdom');
  const dom = new JSDOM('<!doctype html><div id="root"></div>', { pretendToBeVisual: true });
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  for (const name of ['HTMLElement', 'Element', 'Node', 'getComputedStyle']) globalThis[name] = dom.window[name];
  // Frames come when the bench says: the renderer shows a streaming text on the next one.
  globalThis.requestAnimationFrame = (callback) => frameQueue.push(callback);
  globalThis.cancelAnimationFrame = (id) => {
    frameQueue[id - 1] = () => {};
  };
}

let frameQueue = [];
function runFrame(renderer) {
  const due = frameQueue;
  frameQueue = [];
  renderer.flushSync(() => due.forEach((callback) => callback(performance.now())));
}

// ---- the answers ----

const MiB = 1024 * 1024;
const WORDS = 'the quick brown fox jumps over the lazy dog and keeps on running ';
// Without its footnote: repeated, the text after a footnote stays in one piece, and past
// the renderer's limit that piece is plain text, no longer an ordinary answer.
const ORDINARY = readFileSync(join(HERE, 'streaming/answer.md'), 'utf8')
  .replace(/\[\^1\]/g, '')
  .replace(/^: Based on.*$/m, '');
const fill = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const prose = (length) => fill(WORDS, length);
const nested = (depth) => Array.from({ length: depth }, (_, i) => `${'  '.repeat(i)}- level ${i}`).join('\n');
const CODE_LINE = 'const total = values.reduce((sum, value) => sum + value * 2, 0); // sum\n';
const code = (length) => `\`\`\`js\n${fill(CODE_LINE, length)}\`\`\`\n`;
function tiny(count) {
  let text = '';
  for (let i = 0; i < count; i += 1) text += i % 60 === 59 ? `w${i}.\n\n` : `w${i} `;
  return text;
}

// `perFrame`: characters a frame adds (a stream shows at most ~30 frames a second);
// null: the whole text in one frame, as one delta brings it. `half`: the same answer at
// about half its length.
const CASES = [
  { name: 'one delta of 1 MiB', make: (k) => prose(k * MiB), perFrame: null },
  { name: 'one delta of 5 MiB', make: (k) => prose(k * 5 * MiB), perFrame: null },
  { name: '50,000 tiny deltas', make: (k) => tiny(Math.round(k * 50000)), perFrame: 1000 },
  { name: 'a 1.1 MB code block', make: (k) => code(k * 1.1e6), perFrame: 8192 },
  { name: 'a list nested 600 deep', make: (k) => nested(Math.round(600 * Math.sqrt(k))), perFrame: 8192 },
  { name: 'a list nested 1,000 deep', make: (k) => nested(Math.round(1000 * Math.sqrt(k))), perFrame: 16384 },
  { name: 'a list nested 2,000 deep', make: (k) => nested(Math.round(2000 * Math.sqrt(k))), perFrame: 65536 },
];

function stream(renderer, text, perFrame) {
  const root = renderer.createRoot(document.getElementById('root'));
  const frames = perFrame === null ? 1 : Math.max(1, Math.ceil(text.length / perFrame));
  let longest = 0;
  const started = performance.now();
  for (let frame = 1; frame <= frames + 1; frame += 1) {
    // The last render is the finished answer, no longer streaming.
    const streaming = frame <= frames;
    const shown = text.slice(0, Math.round((text.length * Math.min(frame, frames)) / frames));
    const before = performance.now();
    renderer.flushSync(() => root.render(renderer.createElement(renderer.AnswerBlocks, { text: shown, streaming })));
    runFrame(renderer);
    longest = Math.max(longest, performance.now() - before);
    if (!streaming) break;
  }
  // Frames the renderer still asks for once the answer is complete (parsing the rest).
  let after = 0;
  while (frameQueue.length > 0 && after < 100000) {
    const before = performance.now();
    runFrame(renderer);
    longest = Math.max(longest, performance.now() - before);
    after += 1;
  }
  const total = performance.now() - started;
  const drawn = document.getElementById('root').textContent.length;
  if (frameQueue.length > 0) throw new Error('the renderer kept asking for frames after the answer was complete');
  root.unmount();
  return { total, longest, frames: frames + after, drawn };
}

const dir = mkdtempSync(join(tmpdir(), 'zenlark-render-bench-'));
let result;
try {
  installDocument();
  const renderer = await import(pathToFileURL(await bundleRenderer(dir)).href);
  console.log(`renderer: ${SRC}; ${runs} runs; figures are medians`);
  // A warm-up, so the first case does not pay for compiling the renderer.
  stream(renderer, fill(ORDINARY, 200000), 1000);
  const rows = [];
  for (const c of CASES) {
    const samples = { total: [], longest: [], half: [], ordinary: [], ordinaryLongest: [] };
    const full = c.make(1);
    const half = c.make(0.5);
    const ordinary = fill(ORDINARY, full.length);
    let frames = 0;
    let drawn = 0;
    for (let run = 0; run < runs; run += 1) {
      const r = stream(renderer, full, c.perFrame);
      samples.total.push(r.total);
      samples.longest.push(r.longest);
      frames = r.frames;
      drawn = r.drawn;
      samples.half.push(stream(renderer, half, c.perFrame).total);
    }
    // Megabytes of real Markdown take long: the baseline is measured once.
    const o = stream(renderer, ordinary, c.perFrame);
    samples.ordinary.push(o.total);
    samples.ordinaryLongest.push(o.longest);
    const row = {
      name: c.name,
      characters: full.length,
      frames,
      drawn,
      totalMs: median(samples.total),
      longestMs: median(samples.longest),
      halfMs: median(samples.half),
      halfCharacters: half.length,
      ordinaryMs: median(samples.ordinary),
      ordinaryLongestMs: median(samples.ordinaryLongest),
    };
    // The work's growth for twice the text, from the half-length answer.
    const fastest = Math.min(...samples.total);
    row.growth = (fastest / Math.min(...samples.half)) * (2 * half.length / full.length);
    row.growthJudged = fastest >= GROWTH_FLOOR_MS;
    row.met = row.longestMs <= LONGEST_RENDER_AIM_MS && (!row.growthJudged || row.growth <= GROWTH_AIM);
    rows.push(row);
    const f = (x) => `${Math.round(x)} ms`;
    console.log(
      `${c.name.padEnd(26)} ${String(full.length).padStart(8)} chars, ${String(frames).padStart(4)} frames: ` +
      `total ${f(row.totalMs)} (ordinary answer ${f(row.ordinaryMs)}), longest render ${f(row.longestMs)} ` +
      `(ordinary ${f(row.ordinaryLongestMs)}), 2× text → ${row.growth.toFixed(2)}× work` +
      `${row.growthJudged ? '' : ' (too little to tell)'}` +
      `${row.drawn < 0.9 * full.length ? `; only ${row.drawn} characters drawn` : ''}${row.met ? '' : '  NOT MET'}`,
    );
  }
  result = { src: SRC, runs, aims: { longestRenderMs: LONGEST_RENDER_AIM_MS, growth: GROWTH_AIM }, cases: rows };
  console.log(`aims: longest render ≤ ${LONGEST_RENDER_AIM_MS} ms, twice the text ≤ ${GROWTH_AIM}× the work ` +
    `(judged from ${GROWTH_FLOOR_MS} ms on); ` +
    `${rows.filter((r) => r.met).length} of ${rows.length} cases meet both`);
} catch (e) {
  result = { error: e.message };
  console.log(`render bench failed: ${e.stack}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
writeResult('render', result);
process.exit(result.error || result.cases.some((r) => !r.met) ? 1 : 0);
