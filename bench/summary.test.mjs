// The closing table of `make bench`, from hand-made results files.
//   node --test bench/
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { median } from './results.mjs';
import { evaluate, readResults, render } from './summary.mjs';

const seven = (x) => Array.from({ length: 7 }, () => (typeof x === 'object' ? { ...x } : x));
const capture = ({ frame = 120, map = 100, down = 20, handled = 60, flameMap = 500, flamePaint = 600 } = {}) => ({
  zenlark: {
    error: null,
    overlayHooks: true,
    trigger: seven({ map: 90, frame, downSeen: down, handled, confirmed: true, fallback: 0 }),
    shortcut: seven({ map, frame: frame + 20, confirmed: true, fallback: 0 }),
  },
  flameshot: { error: null, runs: seven({ map: flameMap, lastPaint: flamePaint }) },
});
const startup = ({ zenMs = 500, bareMs = 490, zenKb = 200 * 1024, bareKb = 170 * 1024 } = {}) => ({
  zenlark: { error: null, samples: seven({ loadMs: zenMs, pssKb: zenKb }) },
  bare: { error: null, samples: seven({ loadMs: bareMs, pssKb: bareKb }) },
});
const streaming = (longest = [30, 35, 40]) => ({
  error: null,
  samples: longest.map((l) => ({ longestFrameMs: l, mainMs: 500, idleMainMs: 200, problems: [] })),
});
const good = () => ({ capture: capture(), startup: startup(), streaming: streaming() });
const row = (rows, measure) => rows.find((r) => r.measure.startsWith(measure));

test('figures that meet every aim give a "yes" on every row, with the figures beside the aims', () => {
  const rows = evaluate(good());
  assert.deepEqual(rows.map((r) => r.met), Array(8).fill('yes'));
  assert.equal(row(rows, 'trigger').now, '0.20× Flameshot (120 ms vs 600 ms)');
  assert.equal(row(rows, 'shortcut').now, '0.20× Flameshot (100 ms vs 500 ms)');
  assert.equal(row(rows, 'whole-app PSS').now, 'bare + 30 MB (200 MB vs 170 MB)');
  assert.equal(row(rows, 'start').now, '1.02× bare (500 ms vs 490 ms)');
  assert.equal(row(rows, 'streaming').now, '40 ms (median 35 ms) / 0.30 s');
});

test('each aim fails on its own figure, boundaries included', () => {
  const cases = [
    ['trigger', { capture: capture({ frame: 241, flamePaint: 600 }) }, 'NO'], // 0.402×
    ['trigger', { capture: capture({ frame: 240, flamePaint: 600 }) }, 'yes'], // exactly 0.4×
    ['trigger', { capture: capture({ frame: 260, flamePaint: 1000 }) }, 'NO'], // 0.26× but slower than 250 ms
    ['shortcut', { capture: capture({ map: 251, flameMap: 500 }) }, 'NO'],
    ['mousedown', { capture: capture({ down: 51 }) }, 'NO'],
    ['mouseup', { capture: capture({ handled: 101 }) }, 'NO'],
    ['whole-app PSS', { startup: startup({ zenKb: 210 * 1024, bareKb: 170 * 1024 }) }, 'yes'], // exactly + 40 MB
    ['whole-app PSS', { startup: startup({ zenKb: 211 * 1024, bareKb: 170 * 1024 }) }, 'NO'],
    ['start', { startup: startup({ zenMs: 1060, bareMs: 1000 }) }, 'NO'],
    ['streaming', { streaming: streaming([30, 51, 30]) }, 'NO'], // one run over 50 ms, median fine
  ];
  for (const [measure, change, met] of cases) {
    assert.equal(row(evaluate({ ...good(), ...change }), measure).met, met, `${measure} ${JSON.stringify(change).slice(0, 80)}`);
  }
});

test('the slowest release counts, and a drag that delivered nothing fails the aim', () => {
  const slow = capture();
  slow.zenlark.trigger[3].handled = 250;
  const one = row(evaluate({ ...good(), capture: slow }), 'mouseup');
  assert.equal(one.met, 'NO');
  assert.equal(one.now, '60 ms median, slowest 250 ms (of 7)');

  const lost = capture();
  delete lost.zenlark.trigger[2].handled;
  const two = row(evaluate({ ...good(), capture: lost }), 'mouseup');
  assert.equal(two.met, 'NO');
  assert.match(two.note, /1 of 7 drags delivered nothing/);
});

test('one capture without the page\'s confirmation, or with the host\'s fallback, fails that aim', () => {
  const unconfirmed = capture();
  unconfirmed.zenlark.shortcut[6].confirmed = false;
  assert.equal(
    row(evaluate({ ...good(), capture: unconfirmed }), 'page confirmation').now,
    "13 of 14 captures (13 by the page's confirmation, 0 by the first pointer input), host fell back on 0",
  );
  assert.equal(row(evaluate({ ...good(), capture: unconfirmed }), 'page confirmation').met, 'NO');
  const fellBack = capture();
  fellBack.zenlark.trigger[0].fallback = 1;
  assert.equal(row(evaluate({ ...good(), capture: fellBack }), 'page confirmation').met, 'NO');
});

test("the still going at the user's first pointer input stands in for the confirmation, but not with a fallback", () => {
  const byPointer = capture();
  for (const r of [...byPointer.zenlark.trigger, ...byPointer.zenlark.shortcut]) {
    r.confirmed = false;
    r.handedOver = 'pointer input';
  }
  // Confirmed before the drag, and confirmed later but before the host saw the pointer.
  byPointer.zenlark.trigger[2] = { ...byPointer.zenlark.trigger[2], confirmed: true, handedOver: undefined };
  byPointer.zenlark.shortcut[3] = { ...byPointer.zenlark.shortcut[3], handedOver: 'confirmation' };
  const met = row(evaluate({ ...good(), capture: byPointer }), 'page confirmation');
  assert.equal(met.now, "14 of 14 captures (2 by the page's confirmation, 12 by the first pointer input), host fell back on 0");
  assert.equal(met.met, 'yes');
  const neither = structuredClone(byPointer);
  neither.zenlark.shortcut[5] = { ...neither.zenlark.shortcut[5], handedOver: undefined };
  assert.equal(row(evaluate({ ...good(), capture: neither }), 'page confirmation').met, 'NO');
  const fellBack = structuredClone(byPointer);
  fellBack.zenlark.shortcut[0].fallback = 1;
  assert.equal(row(evaluate({ ...good(), capture: fellBack }), 'page confirmation').met, 'NO');
});

test('a missing baseline or bench marks its rows as not measured, with the reason, and the others still count', () => {
  const noFlameshot = capture();
  noFlameshot.flameshot = { error: 'flameshot is not installed', runs: [] };
  const rows = evaluate({ ...good(), capture: noFlameshot, startup: undefined });
  assert.deepEqual(rows.map((r) => r.met), ['—', '—', 'yes', 'yes', 'yes', '—', '—', 'yes']);
  assert.match(row(rows, 'trigger').note, /^120 ms; no Flameshot baseline: flameshot is not installed$/);
  assert.match(row(rows, 'start').note, /no results from bench\/startup\.sh/);

  const brokeOff = streaming([30, 30]);
  brokeOff.samples.push({ failed: true, problems: ['the run broke off'] });
  const partial = row(evaluate({ ...good(), streaming: brokeOff }), 'streaming');
  assert.equal(partial.met, 'NO');
  assert.match(partial.note, /1 of 3 runs broke off/);

  const crashed = evaluate({ ...good(), streaming: { error: 'the app did not start', samples: [] } });
  assert.match(row(crashed, 'streaming').note, /bench\/streaming\.sh failed: the app did not start/);

  const uninstrumented = capture();
  uninstrumented.zenlark.overlayHooks = false;
  assert.equal(row(evaluate({ ...good(), capture: uninstrumented }), 'mousedown').met, '—');
});

test('results are read from the folder; an unreadable file is a reason, not a crash', () => {
  const dir = mkdtempSync(join(tmpdir(), 'bench-summary-'));
  try {
    writeFileSync(join(dir, 'startup.json'), JSON.stringify(startup()));
    writeFileSync(join(dir, 'capture.json'), '{"zenlark": ');
    const rows = evaluate(readResults(dir));
    assert.equal(row(rows, 'start').met, 'yes');
    assert.match(row(rows, 'trigger').note, /capture\.json is unreadable/);
    assert.match(row(rows, 'streaming').note, /no results from bench\/streaming\.sh/);
    const table = render(rows).split('\n');
    assert.match(table[0], /^\| Measure +\| Now +\| Aim +\| Met\? \|$/);
    assert.equal(table.slice(2, 10).filter((l) => l.startsWith('| ')).length, 8);
    assert.ok(table.some((l) => l.startsWith('- trigger → new frame painted: ')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a failed run is left out of a median, not counted as zero', () => {
  assert.equal(median([300, undefined, 100, NaN, 200, null]), 200);
  assert.equal(median([]), undefined);
});
