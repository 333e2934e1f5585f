// Drives the installed /usr/bin/zenlark inside the clean root, through the
// WebKitWebDriver that run.sh started there:
//   the main page loads and the UI draws into it;
//   the start-at-log-on entry it writes starts the installed program;
//   its main window carries the app icon.
//   node installed_app.mjs --port PORT --root ROOT --log APP_LOG
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { until } from '../e2e/lib/app.mjs';
import * as x11 from '../e2e/lib/x11.mjs';

const { values: opts } = parseArgs({
  options: { port: { type: 'string' }, root: { type: 'string' }, log: { type: 'string' } },
});
const base = `http://127.0.0.1:${opts.port}`;

async function wd(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const payload = await res.json();
  if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${res.status} ${JSON.stringify(payload.value)}`);
  return payload.value;
}

const step = (what) => console.error(`[install-test] ${what}`);

await until('WebKitWebDriver in the root', 20000, async () => (await wd('GET', '/status')).ready);
const { sessionId } = await wd('POST', '/session', {
  capabilities: {
    alwaysMatch: { 'webkitgtk:browserOptions': { binary: '/usr/bin/zenlark', args: ['--automation'] } },
  },
});
const session = (method, path, body) => wd(method, `/session/${sessionId}${path}`, body);
const run = (script, ...args) => session('POST', '/execute/sync', { script, args });
const bridge = (cmd) =>
  session('POST', '/execute/async', {
    script: `const done = arguments[arguments.length - 1];
             window.webkit.messageHandlers.tolva.postMessage({ cmd: arguments[0] }).then(done, (e) => done({ rejected: String(e) }));`,
    args: [cmd],
  });

try {
  await until('the main page', 60000, async () => {
    const [href, state, drawn] = await run(
      "return [location.href, document.readyState, document.getElementById('root')?.childElementCount ?? 0]",
    );
    return href.startsWith('tolva:') && state === 'complete' && drawn > 0;
  });
  await until('the app\'s "page load finished" line', 10000, () =>
    readFileSync(opts.log, 'utf8').includes('main page load finished'),
  );
  step('the installed app loaded its page and the UI drew it');

  assert.deepEqual(await bridge('autostart_enable'), { ok: null });
  assert.deepEqual(await bridge('autostart_is_enabled'), { ok: true });
  const entry = readFileSync(`${opts.root}/root/.config/autostart/com.tolva.app.desktop`, 'utf8');
  assert.match(entry, /^Exec=\/usr\/bin\/zenlark$/m, `the start-at-log-on entry:\n${entry}`);
  step('the start-at-log-on entry starts /usr/bin/zenlark');

  const mainId = await x11.findVisibleWindow('Zenlark');
  const sizes = (await x11.windowIcons(mainId)).map((i) => i.width);
  assert.ok(sizes.includes(48) && sizes.includes(128), `main window icon sizes: ${sizes}`);
  step('the main window carries the app icon');
} finally {
  await wd('DELETE', `/session/${sessionId}`).catch(() => {});
}
