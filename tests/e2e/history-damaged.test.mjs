// A history database damaged while the app was closed, in the real app: WebKit's own
// IndexedDB file of the profile is overwritten from byte 100 on. At the next start the
// file is set aside beside itself under the date (never deleted), a new database takes
// its place, the History panel says once where the old file is, and saving works again.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readdirSync, readFileSync, statSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import {
  captureByDrag, click, find, forgetAccount, startAnthropicFake, textOf, until, useAnthropicKey, viewShown, waitGone,
} from './lib/journey.mjs';

const KEY = 'sk-ant-e2e-history-damaged';
const historyPanel = '[role="dialog"][aria-label="History"]';
const EMPTY = 'Your past sessions will show up here — screenshots, links, and chats are saved automatically.';

// WebKitGTK's IndexedDB folder for the origin tolva://localhost and the database "tolva-history".
const dbFolder = (profile) =>
  join(profile.XDG_DATA_HOME, 'com.tolva.app/databases/indexeddb/v1/tolva_localhost_0',
    'FE8F1AA3B9252203B5C901BFF10C4D5545E5B7CD510CC1794CF58A2CE615FC4D');

const localDate = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

async function quit(app) {
  // The page goes with the app, so the call itself may not be answered.
  await app.call('quit_app').catch(() => {});
  assert.equal(await app.waitForExit(15000), 0);
  await app.stop();
}

async function answerACapture(app, answer) {
  await captureByDrag(app, { x: 200, y: 300 }, { x: 520, y: 540 });
  await click(app, { button: 'Summarize' });
  await find(app, { text: answer });
  await waitGone(app, { text: 'typing…' });
}

/** The History panel's rows' titles and its notice, or null; the panel is closed again. */
async function lookAtHistory(app) {
  await click(app, { button: 'History' });
  await find(app, { css: historyPanel });
  await until('the list', async () =>
    (await app.eval(`return !document.querySelector(arguments[0]).textContent.includes('Loading…')`, historyPanel)) || null);
  const seen = await app.eval(
    `const panel = document.querySelector(arguments[0]);
     return {
       titles: [...panel.querySelectorAll('li')].map((li) => li.querySelector('[title], span, p')?.textContent ?? li.textContent),
       rows: panel.querySelectorAll('li').length,
       text: panel.textContent,
       notice: panel.querySelector('[role="status"]')?.textContent ?? null,
     };`,
    historyPanel,
  );
  await click(app, { button: 'Close (Esc)', within: historyPanel });
  await waitGone(app, { css: historyPanel });
  return seen;
}

describe('a damaged history database', { timeout: 240000 }, () => {
  let app, anthropic, profile, keptName;
  const started = new Date();

  before(async () => {
    anthropic = await startAnthropicFake({
      answers: ['First answer, saved before the damage.', 'Second answer, saved after it.'],
      title: ['Before the damage', 'After the damage'],
    });
    app = await startApp({ env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    profile = app.profile;
    await forgetAccount(app);
    await useAnthropicKey(app, KEY);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await anthropic?.close();
  });

  test('is set aside at the next start, told once in History, and a new one saves', async () => {
    await answerACapture(app, 'First answer, saved before the damage.');
    await until('the titled session in History', async () => {
      const seen = await lookAtHistory(app);
      return seen.text.includes('Before the damage') || null;
    });
    await quit(app);

    // WebKit folds its journal into the file on the next open; do it now, so the damage
    // hits the records themselves and not a copy the journal would bring back.
    const file = join(dbFolder(profile), 'IndexedDB.sqlite3');
    execFileSync('sqlite3', [file, 'PRAGMA wal_checkpoint(TRUNCATE);']);
    const size = statSync(file).size;
    assert.ok(size > 4096, `the records are not in the file (${size} bytes)`);
    const fd = openSync(file, 'r+');
    writeSync(fd, Buffer.alloc(size - 100, 0x41), 0, size - 100, 100);
    closeSync(fd);
    const damaged = readFileSync(file);

    app = await startApp({ profile: profile.dir, env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    assert.equal(await viewShown(app), 'working');
    // Found at start, before anything is listed or saved.
    keptName = await until('the damaged file set aside', () =>
      readdirSync(dbFolder(profile)).find((n) => /^IndexedDB\.damaged-\d{4}-\d{2}-\d{2}\.sqlite3$/.test(n)) ?? null);
    assert.ok([localDate(started), localDate(new Date())].includes(keptName.slice('IndexedDB.damaged-'.length, -'.sqlite3'.length)));
    const kept = join(dbFolder(profile), keptName);
    assert.deepEqual(readFileSync(kept), damaged, 'the set-aside file is not the damaged one');
    await until('a new database', () => existsSync(file) || null);

    const first = await lookAtHistory(app);
    assert.equal(first.notice, `Earlier history could not be read. Its file was kept at ${kept}, and new sessions are saved again.`);
    assert.equal(first.rows, 0);
    assert.ok(first.text.includes(EMPTY));
    assert.equal((await lookAtHistory(app)).notice, null, 'the notice came twice');

    await click(app, { button: 'Clear' }).catch(() => {});
    await answerACapture(app, 'Second answer, saved after it.');
    await until('the new session in History', async () => {
      const seen = await lookAtHistory(app);
      return (seen.rows === 1 && seen.text.includes('After the damage')) || null;
    });
    await quit(app);

    // Kept across a restart, without the notice.
    app = await startApp({ profile: profile.dir, env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url } });
    const later = await lookAtHistory(app);
    assert.equal(later.notice, null);
    assert.equal(later.rows, 1);
    assert.ok(later.text.includes('After the damage'));
    assert.deepEqual(readdirSync(dbFolder(profile)).filter((n) => n.includes('damaged')), [keptName]);
    assert.ok(!app.logText().includes('saveConversation failed'), app.logText());
  });
});
