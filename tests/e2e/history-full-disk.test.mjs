// A full disk under the real app: the web view's data folder is a small tmpfs (mounted
// here, as root) filled to the last byte. An answered capture cannot be stored; the
// conversation says so quietly and keeps it, and once space is freed its retry saves it.
// A follow-up answered on the full disk is saved whole by the next change after that.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, runRootDir, startApp } from './lib/app.mjs';
import {
  KEYS, captureByDrag, click, find, forgetAccount, startAnthropicFake, type, until, useAnthropicKey, waitGone,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-full-disk';
const NOTICE = "Couldn't save this conversation to history — the disk may be full.";
const historyPanel = '[role="dialog"][aria-label="History"]';

/** Writes zeros into `file` until the filesystem refuses another byte. */
function fill(file) {
  const fd = openSync(file, 'w');
  try {
    for (const size of [1 << 20, 1 << 12, 1 << 9, 1]) {
      const block = Buffer.alloc(size);
      for (;;) {
        try {
          writeSync(fd, block);
        } catch (e) {
          if (e.code !== 'ENOSPC') throw e;
          break;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
}

async function noticeShown(app) {
  return app.eval(`return [...document.querySelectorAll('[role="status"]')].some((n) => n.textContent.includes(arguments[0]))`, NOTICE);
}

async function historyRows(app) {
  await click(app, { button: 'History' });
  await find(app, { css: `${historyPanel} li` });
  const rows = await app.eval(
    `return [...document.querySelectorAll(arguments[0] + ' li')].map((li) => li.textContent)`, historyPanel);
  await click(app, { button: 'Close (Esc)', within: historyPanel });
  await waitGone(app, { css: historyPanel });
  return rows;
}

describe('a full disk under the history', { timeout: 180000 }, () => {
  let app, anthropic, mounted;
  const dir = join(runRootDir(), `full-disk-${process.pid}`);
  const profile = makeProfile(dir);
  const dataFolder = join(profile.XDG_DATA_HOME, 'com.tolva.app');
  const filler = join(dataFolder, 'filler');

  before(async () => {
    mkdirSync(dataFolder, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', dataFolder]);
    mounted = true;
    anthropic = await startAnthropicFake({
      answers: ['The first answer.', 'The second answer.', 'The third answer.'],
      title: 'Kept through a full disk',
    });
    app = await startApp({ profile: dir, env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    try {
      if (app) await forgetAccount(app).catch(() => {});
      await app?.stop();
      await anthropic?.close();
    } finally {
      // Detached at once even while an ended web process still lets go of its files; the
      // memory is freed with the last of them.
      if (mounted) execFileSync('umount', ['--lazy', dataFolder]);
    }
  });

  test('says so in the conversation and saves it when space comes back', async () => {
    fill(filler);
    await captureByDrag(app, { x: 200, y: 300 }, { x: 520, y: 540 });
    await click(app, { button: 'Summarize' });
    await find(app, { text: 'The first answer.' });
    await until('the notice', () => noticeShown(app), 20000);

    rmSync(filler);
    await click(app, { button: 'Try again' });
    await until('the notice to go', async () => !(await noticeShown(app)), 20000);
    const rows = await historyRows(app);
    assert.equal(rows.length, 1);
    assert.match(rows[0], /2 messages/);

    // Full again: a follow-up is answered but not stored; the next change after space
    // is back stores the whole conversation.
    fill(filler);
    await type(app, { css: '#composer-input' }, `And then?${KEYS.Enter}`);
    await find(app, { text: 'The second answer.' });
    await until('the notice', () => noticeShown(app), 20000);
    rmSync(filler);
    await type(app, { css: '#composer-input' }, `One more?${KEYS.Enter}`);
    await find(app, { text: 'The third answer.' });
    await until('the notice to go', async () => !(await noticeShown(app)), 20000);
    const after = await historyRows(app);
    assert.equal(after.length, 1);
    assert.match(after[0], /6 messages/);
  });
});
