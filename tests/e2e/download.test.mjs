// Files the page offers through <a download> (history's "Download screenshot") land in the
// profile's downloads folder under the offered name, numbered instead of overwritten, and
// nowhere else.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './lib/app.mjs';

// A 1×1 PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const PNG = Buffer.from(PNG_BASE64, 'base64');
const NAME = 'tolva-e2e-chart-20260107';

// What the history panel does: decode, make a blob address, click a download link.
const OFFER = `
  const [base64, name] = arguments;
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return location.href;`;

async function until(what, probe, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Every file under `dir`, as paths relative to `root`. */
function filesUnder(dir, root = dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path, root) : [relative(root, path)];
  });
}

describe('downloads from the page', { timeout: 90000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test('two offers of one name give "name.png" and "name (1).png" with the exact bytes', async () => {
    const downloads = join(app.profile.HOME, 'Downloads');
    assert.equal(existsSync(downloads), false, 'the folder is made on the first download');

    // Both offers back to back: the second must not take the first one's name.
    const page = await app.eval(OFFER, PNG_BASE64, `${NAME}.png`);
    await app.eval(OFFER, PNG_BASE64, `${NAME}.png`);

    const saved = await until('two saved downloads', () => {
      const lines = app.logText().split('\n').filter((l) => l.includes('download saved to'));
      return lines.length >= 2 ? lines : null;
    });
    assert.ok(saved.every((line) => line.includes(downloads)), saved.join('\n'));

    assert.deepEqual(readdirSync(downloads).sort(), [`${NAME} (1).png`, `${NAME}.png`]);
    for (const name of readdirSync(downloads)) {
      assert.deepEqual(readFileSync(join(downloads, name)), PNG, `${name} has other bytes`);
    }

    // Nothing by that name anywhere else in the profile (data, cache, config, home).
    const elsewhere = filesUnder(app.profile.dir).filter(
      (path) => path.includes(NAME) && !path.startsWith(relative(app.profile.dir, downloads) + '/'),
    );
    assert.deepEqual(elsewhere, []);
    // The page stayed where it was: a download is never a navigation.
    assert.equal(await app.eval('return location.href'), page);
    assert.ok(page.startsWith('tolva://'));
  });

  test('a name that tries to leave the folder is kept inside it', async () => {
    const downloads = join(app.profile.HOME, 'Downloads');
    await app.eval(OFFER, PNG_BASE64, '../../escape.png');
    await until('the third saved download', () =>
      app.logText().split('\n').filter((l) => l.includes('download saved to')).length >= 3,
    );
    assert.ok(existsSync(join(downloads, 'escape.png')), readdirSync(downloads).join(', '));
    assert.equal(statSync(join(downloads, 'escape.png')).size, PNG.length);
    assert.deepEqual(
      filesUnder(app.profile.dir).filter((p) => p.endsWith('escape.png')),
      [relative(app.profile.dir, join(downloads, 'escape.png'))],
    );
  });
});
