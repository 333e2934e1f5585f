// Start-up, the main window, the page's origin and security policy, the bridge's
// dispatch rules, hiding on close, and quitting.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { runRootDir, startApp, until } from './lib/app.mjs';
import { startFake, replyJson } from './lib/fakes.mjs';
import { descendants, processName, waitGone } from './lib/proc.mjs';
import * as x11 from './lib/x11.mjs';

const TITLE = 'Zenlark';
const STARTED_LINE = '[Tolva] started. Lives in the tray. Press Ctrl+Shift+B to capture.';

const hasKey = (text, key) => new RegExp(`\\b${key}\\b`).test(text);

// What the main page loads only on first use: the Markdown renderer (with its
// highlighter), the Anthropic and Groq SDKs and the article reader.
const ON_FIRST_USE = ['/assets/AnswerBlocks.js', '/assets/sdk.js', '/assets/groq-sdk.js', '/assets/extract.js'];
const isOverlay = ({ url }) => url.includes('#/overlay');
const webProcesses = (pid) => descendants(pid).filter((p) => processName(p)?.startsWith('WebKitWebProc'));

describe('a freshly started app', { timeout: 120000 }, () => {
  let app, anthropic, groq, backend, supadata, jina;

  before(async () => {
    anthropic = await startFake({ routes: { 'GET /v1/models': (req, res) => replyJson(res, 200, { data: [] }) } });
    groq = await startFake();
    backend = await startFake();
    supadata = await startFake();
    jina = await startFake({ routes: { 'GET /probe': (req, res) => replyJson(res, 200, {}) } });
    app = await startApp({
      env: {
        TOLVA_ANTHROPIC_BASE_URL: anthropic.url,
        TOLVA_GROQ_BASE_URL: `${groq.url}/openai/v1/`,
        TOLVA_BACKEND_BASE_URL: `${backend.url}/api`,
        TOLVA_SUPADATA_BASE_URL: `${supadata.url}/v1`,
        TOLVA_JINA_BASE_URL: jina.url,
      },
    });
  });

  after(async () => {
    await app?.stop();
    await Promise.all([anthropic, groq, backend, supadata, jina].map((f) => f?.close()));
  });

  test('shows one undecorated 900×720 window titled Zenlark, centred and focused', async () => {
    const id = await x11.findVisibleWindow(TITLE);
    const screen = await x11.screenSize();
    const info = await x11.windowInfo(id);
    assert.deepEqual([info.width, info.height], [900, 720]);
    const centre = { x: (screen.width - 900) / 2, y: (screen.height - 720) / 2 };
    assert.ok(Math.abs(info.x - centre.x) <= 2 && Math.abs(info.y - centre.y) <= 2,
      `window at ${info.x},${info.y}, centre is ${centre.x},${centre.y}`);
    assert.equal(await x11.windowTitle(id), TITLE);

    // Motif hints: flags with the decorations bit set, decorations 0.
    const [flags, , decorations] = await x11.windowNumbers(id, '_MOTIF_WM_HINTS');
    assert.ok(flags & 2, `decorations hint not set: ${flags}`);
    assert.equal(decorations, 0);
    // And the window manager drew no title bar around it.
    const [left, right, top, bottom] = await x11.windowNumbers(id, '_NET_FRAME_EXTENTS');
    assert.ok(top <= 1 && left <= 1 && right <= 1 && bottom <= 1, `frame ${left},${right},${top},${bottom}`);

    assert.equal(Number((await x11.xdotool('getactivewindow')).trim()), id);
  });

  test('loads index.html from the app origin and hands the page the service addresses and its platform', async () => {
    assert.match(await app.url(), /^tolva:\/\/localhost\//);
    assert.equal(await app.title(), TITLE);
    const config = await app.eval('return window.__TOLVA_CONFIG__');
    assert.deepEqual(config, {
      version: '0.1.0',
      window: 'main',
      platform: 'linux',
      anthropicBaseUrl: anthropic.url,
      groqBaseUrl: `${groq.url}/openai/v1`,
      backendBaseUrl: `${backend.url}/api`,
      supadataBaseUrl: `${supadata.url}/v1`,
      jinaBaseUrl: jina.url,
      accountServerSaved: '',
      accountServerDefault: 'https://api.zenlark.invalid',
      accountServerOverridden: true,
    });
  });

  test('serves the page with the content security policy, connect-src built from the addresses', async () => {
    const header = await app.evalAsync(`
      const done = arguments[arguments.length - 1];
      fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e));`);
    assert.equal(typeof header, 'string', `no policy header: ${header}`);
    const directives = header.split(';').map((d) => d.trim().split(/\s+/)).filter((d) => d[0]);
    assert.deepEqual(directives.map((d) => d[0]),
      ['default-src', 'script-src', 'style-src', 'img-src', 'font-src', 'connect-src', 'object-src', 'base-uri', 'frame-ancestors']);
    const sources = Object.fromEntries(directives.map(([name, ...rest]) => [name, rest]));
    assert.deepEqual(sources['default-src'], ["'self'"]);
    assert.deepEqual(sources['script-src'], ["'self'"]);
    assert.deepEqual(sources['style-src'], ["'self'", "'unsafe-inline'"]);
    assert.deepEqual(sources['img-src'], ["'self'", 'data:', 'blob:']);
    assert.deepEqual(sources['font-src'], ["'self'", 'data:']);
    assert.deepEqual(sources['object-src'], ["'none'"]);
    assert.deepEqual(sources['base-uri'], ["'self'"]);
    assert.deepEqual(sources['frame-ancestors'], ["'none'"]);

    const connect = sources['connect-src'];
    assert.deepEqual(connect.slice(0, 2), ["'self'", 'ipc:']);
    // Origins only (no paths), Anthropic, Groq, backend in that order.
    const at = [anthropic, groq, backend].map((f) => connect.indexOf(f.origin));
    assert.ok(at.every((i) => i > 1), `service origins missing from ${connect.join(' ')}`);
    assert.deepEqual([...at].sort((a, b) => a - b), at);
    // Supadata and Jina are reached through the host, never by the page.
    for (const f of [supadata, jina]) assert.ok(!connect.includes(f.origin), `${f.origin} must not be in connect-src`);
    assert.ok(!connect.some((s) => /^https?:\/\/127\.0\.0\.1:\d+\//.test(s)), 'a source carries a path');
  });

  test('enforces the policy: no inline script, no connection outside connect-src', async () => {
    const result = await app.evalAsync(
      `
      const done = arguments[arguments.length - 1];
      const [allowedUrl, blockedUrl] = arguments;
      (async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__e2eInlineRan = true;';
        document.head.appendChild(s);
        const outcome = (p) => p.then((r) => r.status, () => 'failed');
        const allowed = await outcome(fetch(allowedUrl));
        const blocked = await outcome(fetch(blockedUrl));
        for (let i = 0; i < 100 && violations.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
        done({ inlineRan: window.__e2eInlineRan === true, allowed, blocked, violations });
      })();`,
      `${anthropic.url}/v1/models`,
      `${jina.url}/probe`,
    );
    assert.equal(result.inlineRan, false);
    assert.ok(result.violations.some((d) => d.startsWith('script-src')), `violations: ${result.violations}`);
    assert.equal(result.allowed, 200);
    const seen = await anthropic.waitForRequest((r) => r.path === '/v1/models' && r.method === 'GET');
    assert.equal(seen.headers.origin, 'tolva://localhost');
    assert.equal(result.blocked, 'failed');
    assert.ok(result.violations.includes('connect-src'), `violations: ${result.violations}`);
    assert.equal(jina.requests.length, 0);
  });

  test('bridge replies to well-formed calls, ignoring unread arguments', async () => {
    for (const message of [{ cmd: 'get_overlay_image' }, { cmd: 'get_overlay_image', args: { unused: 1 } }]) {
      assert.deepEqual(await app.post(message), { ok: null }, JSON.stringify(message));
    }
  });

  test('bridge rejects bad calls with an error text and keeps answering', async (t) => {
    const u32Max = 4294967295;
    const rect = { x: 0, y: 0, w: 10, h: 10 };
    // [case, message, keys the error must name]
    const cases = [
      ['unknown command', { cmd: 'no_such_command', args: {} }, []],
      ['names are case-sensitive', { cmd: 'GET_OVERLAY_IMAGE' }, []],
      ['negative integer', { cmd: 'finish_capture', args: { ...rect, x: -1 } }, ['x', 'finish_capture']],
      ['fractional number', { cmd: 'finish_capture', args: { ...rect, y: 1.5 } }, ['y', 'finish_capture']],
      ['above 32 bits', { cmd: 'finish_capture', args: { ...rect, w: u32Max + 1 } }, ['w', 'finish_capture']],
      ['number as a string', { cmd: 'finish_capture', args: { ...rect, x: '10' } }, ['x', 'finish_capture']],
      ['missing key', { cmd: 'finish_capture', args: { x: 0, y: 0, w: 10 } }, ['h', 'finish_capture']],
      ['message not an object', 'not an object', []],
      ['message null', null, []],
      ['cmd not a string', { cmd: 5 }, []],
      ['no cmd', { args: {} }, []],
      ['args an array', { cmd: 'get_overlay_image', args: [] }, []],
      ['args a string', { cmd: 'get_overlay_image', args: 'x' }, []],
    ];
    for (const [name, message, keys] of cases) {
      await t.test(name, async () => {
        const reply = await app.post(message);
        assert.deepEqual(Object.keys(reply ?? {}), ['err'], `reply ${JSON.stringify(reply)}`);
        assert.equal(typeof reply.err, 'string');
        assert.ok(reply.err.length > 0);
        for (const key of keys) assert.ok(hasKey(reply.err, key), `"${reply.err}" does not name ${key}`);
      });
    }
    assert.deepEqual(await app.call('get_overlay_image'), { ok: null });
    assert.equal((await x11.windowInfo(await x11.findVisibleWindow(TITLE))).viewable, true);
  });

  test('a call whose arguments nest thousands of levels deep gets an error reply; the bridge keeps answering', async () => {
    // Built in the page: no driver has to carry the deep value. The deep member comes
    // first, so the arguments object gains its second member after it. (From some tens of
    // thousands of levels WebKit drops the message before the host sees it; the page's
    // bridge refuses such arguments itself.)
    const postDeep = `
      const done = arguments[arguments.length - 1];
      let deep = [];
      for (let i = 1; i < arguments[0]; i++) deep = [deep];
      window.webkit.messageHandlers.tolva.postMessage({ cmd: 'get_secret', args: { deep, name: 'anthropicApiKey' } })
        .then((reply) => done({ reply }), (e) => done({ rejected: String((e && e.message) || e) }));`;
    for (const levels of [63, 5000, 10000]) {
      const result = await app.evalAsync(postDeep, levels);
      assert.deepEqual(result, { reply: { err: 'Malformed bridge message: it nests deeper than 64 levels.' } },
        `${levels} levels`);
    }
    assert.deepEqual(await app.call('get_overlay_image'), { ok: null });
    assert.ok(app.isRunning());
  });

  test('writes the start-up line and log records under tolva_lib', async () => {
    await app.waitForLog('main page load finished');
    const lines = app.logText().split('\n');
    assert.equal(lines.filter((l) => l === STARTED_LINE).length, 1, 'start-up line missing or repeated');
    const record = lines.find((l) => l.includes('main page load finished'));
    assert.match(record, /\binfo\b/i);
    assert.match(record, /\btolva_lib(::\w+)*\b/);
  });

  test('a window-manager close hides the main window; the app lives on', async () => {
    const id = await x11.findVisibleWindow(TITLE);
    await x11.requestCloseByTitle(TITLE);
    const info = await x11.waitWindow(id, (i) => i === null || !i.viewable);
    assert.notEqual(info, null, 'the main window was destroyed instead of hidden');
    assert.deepEqual(await app.call('get_overlay_image'), { ok: null });
    assert.ok(app.isRunning());
    assert.equal((await x11.windowInfo(id)).viewable, false);
  });

  test('quit_app ends the process and its helpers with exit code 0', async () => {
    const helpers = descendants(app.pid);
    assert.ok(helpers.length > 0, 'no web processes found under the app');
    // The process may end before the reply travels back through the driver.
    const reply = await app.call('quit_app').catch((e) => ({ lost: e.message }));
    if (!('lost' in reply)) assert.deepEqual(reply, { ok: null });
    assert.equal(await app.waitForExit(10000), 0);
    assert.ok(await waitGone([app.pid, ...helpers], 5000), 'processes outlived the app');
  });
});

describe("the pages' code", { timeout: 90000 }, () => {
  let app;
  before(async () => {
    app = await startApp({ env: { SPDLOG_LEVEL: 'tolva_lib=debug' } });
    await app.switchToWindow(isOverlay);
    try {
      await until('the overlay page', 10000, async () => (await app.eval('return document.readyState')) === 'complete');
    } finally {
      await app.switchToWindow((w) => !isOverlay(w));
    }
  });
  after(() => app?.stop());

  // The scripts the host has served to a window's page so far.
  const scriptsServedTo = (label) =>
    [...app.logText().matchAll(/serving (\S+\.js) to the (\w+) page/g)].filter((m) => m[2] === label).map((m) => m[1]);

  test("both windows' pages share one web process", async () => {
    const web = webProcesses(app.pid);
    assert.equal(web.length, 1, `web processes: ${web.map((p) => `${p} ${processName(p)}`).join(', ')}`);
    // Joining the first page's process is asked for without complaints from the toolkit.
    assert.doesNotMatch(app.logText(), /CRITICAL/);
  });

  test("the overlay's page is its own, with only the overlay's scripts", async () => {
    await app.switchToWindow(isOverlay);
    try {
      assert.equal(new URL(await app.url()).pathname, '/overlay.html');
    } finally {
      await app.switchToWindow((w) => !isOverlay(w));
    }
    const served = scriptsServedTo('overlay');
    assert.ok(served.includes('/assets/overlay.js'), `served: ${served.join(', ')}`);
    for (const script of ['/assets/app.js', ...ON_FIRST_USE]) {
      assert.ok(!served.includes(script), `the overlay page was served ${script}`);
    }
  });

  test('the main page starts without the code it loads on first use, which the app origin serves under the policy', async () => {
    const served = scriptsServedTo('main');
    assert.ok(served.includes('/assets/app.js'), `served: ${served.join(', ')}`);
    for (const chunk of ON_FIRST_USE) assert.ok(!served.includes(chunk), `${chunk} served at start`);

    const exported = await app.evalAsync(`
      const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map((path) => import(path).then((m) => Object.keys(m).length, (e) => 'failed: ' + e)))
        .then(done);`, ON_FIRST_USE);
    assert.ok(exported.every((n) => typeof n === 'number' && n > 0), `chunks: ${JSON.stringify(exported)}`);
    const now = scriptsServedTo('main');
    for (const chunk of ON_FIRST_USE) assert.ok(now.includes(chunk), `${chunk} not served by the host`);
  });
});

describe('window_close from the page', { timeout: 60000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  test('hides the main window and the app keeps answering', async () => {
    const id = await x11.findVisibleWindow(TITLE);
    assert.deepEqual(await app.call('window_close'), { ok: null });
    const info = await x11.waitWindow(id, (i) => i === null || !i.viewable);
    assert.notEqual(info, null, 'the main window was destroyed instead of hidden');
    assert.deepEqual(await app.call('get_overlay_image'), { ok: null });
    assert.ok(app.isRunning());
    assert.equal(app.exitCode(), null);
  });
});

describe('a termination signal', { timeout: 90000 }, () => {
  test('ends the app with exit code 0, and what the page stored is there at the next start', async () => {
    const profile = join(runRootDir(), `profile-sigterm-${process.pid}`);
    const first = await startApp({ profile });
    try {
      await first.eval(`localStorage.setItem('zenlark.e2e.sigterm', 'kept'); return null;`);
      process.kill(first.pid, 'SIGTERM');
      assert.equal(await first.waitForExit(10000), 0);
      assert.match(first.logText(), /quitting on a termination signal/);
    } finally {
      await first.stop();
    }
    const second = await startApp({ profile });
    try {
      assert.equal(await second.eval(`return localStorage.getItem('zenlark.e2e.sigterm');`), 'kept');
    } finally {
      await second.stop();
    }
  });
});
