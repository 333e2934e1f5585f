// scripts/run-tests.sh, the runner behind `make test`, on a throw-away Makefile.
//   node --test scripts/
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const RUNNER = fileURLToPath(new URL('./run-tests.sh', import.meta.url));
const dirs = [];
after(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

// A checkout with only the runner and this Makefile; each recipe line is given as is.
function checkout(targets) {
  const dir = mkdtempSync(join(tmpdir(), 'run tests '));
  dirs.push(dir);
  mkdirSync(join(dir, 'scripts'));
  copyFileSync(RUNNER, join(dir, 'scripts/run-tests.sh'));
  const rules = Object.entries(targets).map(([name, lines]) => `${name}:\n${lines.map((l) => `\t${l}\n`).join('')}`);
  writeFileSync(join(dir, 'Makefile'), `.PHONY: ${Object.keys(targets).join(' ')}\n${rules.join('')}`);
  return dir;
}

function run(dir, ...targets) {
  const r = spawnSync('bash', [join(dir, 'scripts/run-tests.sh'), ...targets], {
    cwd: dir,
    encoding: 'utf8',
    env: { ...process.env, TOLVA_TEST_REAPER: '', MAKEFLAGS: '' },
    timeout: 60_000,
  });
  return { status: r.status, out: r.stdout + r.stderr };
}

// The table's row for a target: its result column.
function resultOf(out, name) {
  const line = out.split('\n').find((l) => l.startsWith(name.padEnd(40)));
  assert.ok(line, `no row for ${name} in:\n${out}`);
  return line.replace(/^.{40}\s+\d+:\d\d\s+/, '');
}

test('a failing target fails the run, the later ones still run, and the table names each', () => {
  const dir = checkout({
    build: ['@true'],
    first: ['@echo first ran'],
    broken: ['@echo broken ran; exit 3'],
    last: ['@echo last ran'],
  });
  const { status, out } = run(dir, 'build', 'first', 'broken', 'last');
  assert.equal(status, 1);
  assert.match(out, /last ran/);
  assert.equal(resultOf(out, 'first'), 'passed');
  assert.match(resultOf(out, 'broken'), /^FAILED/);
  assert.equal(resultOf(out, 'last'), 'passed');
  assert.equal(resultOf(out, 'no process left running'), 'passed');
  assert.equal(resultOf(out, 'total'), 'FAILED');
  assert.match(readFileSync(join(dir, 'build/test-logs/broken.log'), 'utf8'), /broken ran/);
});

test('all passing: exit 0; a failed build runs no test', () => {
  const good = checkout({ build: ['@true'], one: ['@true'] });
  const passing = run(good, 'build', 'one');
  assert.equal(passing.status, 0, passing.out);
  assert.equal(resultOf(passing.out, 'total'), 'passed');

  const bad = checkout({ build: ['@exit 1'], one: ['@echo one ran'] });
  const failing = run(bad, 'build', 'one');
  assert.equal(failing.status, 1);
  assert.doesNotMatch(failing.out, /one ran/);
  assert.match(resultOf(failing.out, 'build'), /^FAILED/);
});

test('targets joined by + run at the same time, and one failing fails the group', () => {
  // Each waits for the other's mark: run one after the other, the first would give up.
  const wait = (mark) => `@for i in $$(seq 100); do [ -e ${mark} ] && exit 0; sleep 0.1; done; exit 1`;
  const dir = checkout({
    build: ['@true'],
    left: ['@touch left.mark', wait('right.mark')],
    right: ['@touch right.mark', wait('left.mark')],
    sour: ['@exit 1'],
  });
  const { status, out } = run(dir, 'build', 'left+right', 'left+sour');
  assert.equal(resultOf(out, 'left + right'), 'passed');
  assert.match(resultOf(out, 'left + sour'), /^FAILED/);
  assert.equal(status, 1);
});

test('a process a test leaves running is named, ended, and fails the run', () => {
  const dir = checkout({
    build: ['@true'],
    leaky: ['@setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $$! > leaked.pid'],
  });
  const { status, out } = run(dir, 'build', 'leaky');
  assert.equal(status, 1);
  assert.match(out, /outlived their tests:\n\s*\d+\s+\S+\s+sleep 600/);
  assert.match(resultOf(out, 'no process left running'), /^FAILED/);
  const pid = Number(readFileSync(join(dir, 'leaked.pid'), 'utf8'));
  assert.ok(!existsSync(`/proc/${pid}/cmdline`) || !readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('sleep'));
});
