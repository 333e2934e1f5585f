// Drives the app for scripts/ui-screenshots.sh: one PNG per state into the given folder.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from '../tests/e2e/lib/app.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: ui-screenshots.mjs <folder>');

async function until(what, probe, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const present = (app, selector) =>
  until(selector, () =>
    app.eval(
      `return document.readyState === 'complete' && document.querySelector(arguments[0]) !== null`,
      selector,
    ),
  );

// Fonts and entry movements settle before the picture is taken. The driver's snapshot
// waits for a new frame, which a still page never draws: an invisible pixel keeps
// frames coming.
const settled = (app) =>
  app.evalAsync(`
    const done = arguments[arguments.length - 1];
    const tick = document.createElement('div');
    tick.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;pointer-events:none';
    document.body.append(tick);
    let n = 0;
    setInterval(() => { tick.style.opacity = n++ % 2 ? '0' : '0.004'; }, 40);
    document.fonts.ready.then(() => setTimeout(() => done(true), 600));`);

async function wd(app, method, path, body) {
  const res = await fetch(`${app.base}/session/${app.sessionId}${path}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const payload = await res.json();
  if (!res.ok) throw new Error(`WebDriver ${path}: ${JSON.stringify(payload.value)}`);
  return payload.value;
}

async function elementShot(app, selector, file) {
  const el = await wd(app, 'POST', '/element', { using: 'css selector', value: selector });
  const id = Object.values(el)[0];
  const png = Buffer.from(await wd(app, 'GET', `/element/${id}/screenshot`), 'base64');
  writeFileSync(file, png);
}

const size = (app) => app.eval('return [innerWidth, innerHeight]');

// Signed out first; then a second start, which reads the key stored by the first.
let app = await startApp();
try {
  await present(app, '[data-testid="sign-in-screen"]');
  await settled(app);
  await app.screenshot(join(out, 'sign-in.png'));
  console.log(`sign-in.png (${(await size(app)).join('×')})`);
  const reply = await app.call('set_secret', { name: 'anthropicApiKey', value: 'sk-ant-screenshot' });
  if ('err' in reply) throw new Error(`cannot store a key for the working view: ${reply.err}`);
} finally {
  await app.stop();
}

app = await startApp();
try {
  await present(app, '[data-testid="working-view"]');
  await settled(app);
  await app.screenshot(join(out, 'working-empty.png'));
  console.log(`working-empty.png (${(await size(app)).join('×')})`);
  await elementShot(app, '[data-testid="drag-region"]', join(out, 'title-bar.png'));
  console.log('title-bar.png');
  console.log(`written to ${out}`);
} finally {
  await app.stop();
}
