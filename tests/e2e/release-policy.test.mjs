// The release build's pages cannot reach the UI's development server: its origins are
// absent from the served content security policy, and a connection to them is refused
// by the policy itself (whether or not anything listens there).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/app.mjs';

const DEV_ORIGINS = ['http://localhost:1420', 'ws://localhost:1420'];

describe('the release build', { timeout: 120000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test("serves a policy that names no development server", async () => {
    const header = await app.evalAsync(`
      const done = arguments[arguments.length - 1];
      fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e));`);
    assert.equal(typeof header, 'string', `no policy header: ${header}`);
    const connect = header.split(';').map((d) => d.trim().split(/\s+/)).find((d) => d[0] === 'connect-src');
    assert.ok(connect, `no connect-src in ${header}`);
    for (const origin of DEV_ORIGINS) assert.ok(!connect.includes(origin), `${origin} in ${connect.join(' ')}`);
    assert.ok(!/localhost:1420/.test(header), header);
  });

  test('refuses the page a fetch or a WebSocket to the development server', async () => {
    const result = await app.evalAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const violations = [];
        const seen = (e) => violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
        document.addEventListener('securitypolicyviolation', seen);
        const fetched = await fetch('http://localhost:1420/').then(() => 'answered', () => 'failed');
        let socket = 'opened';
        try {
          const ws = new WebSocket('ws://localhost:1420/');
          ws.onerror = () => {};
        } catch (e) {
          socket = 'threw ' + e.name;
        }
        for (let i = 0; i < 100 && violations.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
        document.removeEventListener('securitypolicyviolation', seen);
        done({ fetched, socket, violations });
      })();`);
    assert.equal(result.fetched, 'failed');
    const blocked = (prefix) =>
      result.violations.some((v) => v.directive === 'connect-src' && v.blocked.startsWith(prefix));
    assert.ok(blocked('http://localhost:1420'), `fetch not refused by the policy: ${JSON.stringify(result)}`);
    assert.ok(blocked('ws://localhost:1420') || result.socket.startsWith('threw SecurityError'),
      `WebSocket not refused by the policy: ${JSON.stringify(result)}`);
  });
});
