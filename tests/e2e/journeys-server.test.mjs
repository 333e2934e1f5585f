// Account mode against the real account server (build/server/zenlark-server): e-mail
// sign-in with the code read from the mail a real SMTP server received, a capture
// answered through the server's proxy, voice and a video link through it, a quota set by
// `zenlark-server admin` and shown in the server's words, a revoked session, and Google
// sign-in through an OpenID provider fake with a default browser that follows redirects.
// Only the outside services are fakes: Anthropic, Groq, Supadata and the provider.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { REPO_ROOT, makeProfile, runRootDir, startApp } from './lib/app.mjs';
import { startAccountServer, startSmtp } from './lib/accountServer.mjs';
import { replyJson, startFake } from './lib/fakes.mjs';
import { parseMultipart, startGroqFake } from './lib/groqFake.mjs';
import {
  captureByShortcut, click, find, forgetAccount, reload, startAnthropicFake, textOf, type, until, viewShown,
  waitGone,
} from './lib/journey.mjs';
import { killTree } from './lib/proc.mjs';
import { startPulse } from './lib/pulse.mjs';
import { registerUrlRecorder } from './lib/urlRecorder.mjs';

const SERVER_KEYS = { anthropic: 'sk-ant-server-side', groq: 'gsk-server-side', supadata: 'sd-server-side' };
const EMAIL = 'ada@example.com';
const GOOGLE_EMAIL = 'grace@example.org';
const CLIENT_ID = 'zenlark-e2e-client';
const CLIENT_SECRET = 'oidc-e2e-secret';
const HEARD = 'hello from the microphone';
const VIDEO = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
const CAPTIONS = 'Never gonna give you up, the captions say, word for word.';
const ANSWER = '## Through the server\n\nThe figures **grew** in both quarters.\n\n- first point\n- second point';
const ERROR_LINE = `return document.querySelector('[role="alert"]')?.textContent.trim() ?? null;`;
// Keeps each text an alert shows, in sessionStorage, which outlives a reload of the page.
const WATCH_ALERTS = `
sessionStorage.setItem('e2e-alerts', '[]');
new MutationObserver(() => {
  const seen = JSON.parse(sessionStorage.getItem('e2e-alerts') ?? '[]');
  for (const el of document.querySelectorAll('[role="alert"]')) {
    const text = el.textContent.trim();
    if (text && !seen.includes(text)) seen.push(text);
  }
  sessionStorage.setItem('e2e-alerts', JSON.stringify(seen));
}).observe(document.body, { subtree: true, childList: true, characterData: true });`;
/** The OpenID provider fake (server/tests/fakes) as a process; resolves with its issuer URL. */
async function startOidcProvider() {
  const bin = process.env.ZENLARK_FAKE_OIDC_BIN ?? join(REPO_ROOT, 'build/server/zenlark_fake_oidc');
  const child = spawn(bin, ['0', CLIENT_ID, GOOGLE_EMAIL, 'Grace Hopper', CLIENT_SECRET], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const issuer = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => /^https?:\/\//.test(l));
      if (line) resolve(line.trim());
    });
    child.on('exit', (code) => reject(new Error(`zenlark_fake_oidc exited (${code}): ${stderr}`)));
  });
  return { issuer, close: () => killTree(child.pid) };
}

/** Supadata's transcript endpoint; records each request. */
function startSupadataFake() {
  return startFake({
    routes: {
      'GET /v1/transcript': (req, res) => {
        if (req.headers['x-api-key'] !== SERVER_KEYS.supadata) return replyJson(res, 401, { error: 'invalid-api-key' });
        replyJson(res, 200, { content: CAPTIONS, lang: 'en', availableLangs: ['en'] });
      },
    },
  });
}

describe('account mode through the real account server', { timeout: 420000 }, () => {
  let app, server, smtp, anthropic, groq, supadata, oidc, pulse, browser;

  before(async () => {
    [anthropic, smtp, groq, supadata, oidc, pulse] = await Promise.all([
      startAnthropicFake({ answers: ['Material answered.', ANSWER, ANSWER, ANSWER], title: 'Server journey' }),
      startSmtp(),
      startGroqFake({ text: HEARD, key: SERVER_KEYS.groq }),
      startSupadataFake(),
      startOidcProvider(),
      startPulse(),
    ]);
    server = await startAccountServer({
      ZENLARK_ANTHROPIC_BASE_URL: anthropic.url,
      ZENLARK_ANTHROPIC_KEY: SERVER_KEYS.anthropic,
      ZENLARK_GROQ_BASE_URL: `${groq.url}/openai/v1`,
      ZENLARK_GROQ_KEY: SERVER_KEYS.groq,
      ZENLARK_SUPADATA_BASE_URL: `${supadata.url}/v1`,
      ZENLARK_SUPADATA_KEY: SERVER_KEYS.supadata,
      ZENLARK_SMTP_URL: smtp.url,
      ZENLARK_SMTP_FROM: 'sign-in@zenlark.test',
      ZENLARK_OIDC_ISSUER: oidc.issuer,
      ZENLARK_OIDC_CLIENT_ID: CLIENT_ID,
      ZENLARK_OIDC_CLIENT_SECRET: CLIENT_SECRET,
    });
    const profile = makeProfile(join(runRootDir(), `account-server-${process.pid}`));
    browser = registerUrlRecorder(profile, { follow: true });
    app = await startApp({ profile: profile.dir, env: { ...pulse.env, TOLVA_BACKEND_BASE_URL: server.url } });
    await forgetAccount(app);
    await reload(app);
  });

  after(async () => {
    if (app) await forgetAccount(app).catch(() => {});
    await app?.stop();
    await server?.close();
    await Promise.all([anthropic, smtp, groq, supadata, oidc].map((f) => f?.close()));
    await pulse?.stop();
  });

  const session = async () => JSON.parse((await app.call('get_secret', { name: 'tolvaSession' })).ok ?? 'null');

  test('an e-mailed code signs in; the mail came through the SMTP server', async () => {
    assert.equal(await viewShown(app), 'sign-in');
    await click(app, { button: 'Continue with email' });
    await type(app, { css: 'input[type="email"]' }, EMAIL);
    await click(app, { button: 'Send code' });
    await find(app, { text: `Enter the 6-digit code we emailed to ${EMAIL}.` });

    const [mail] = smtp.mails();
    assert.deepEqual(mail.envelope.rcpt_tos, [EMAIL]);
    const [code] = smtp.codes();
    assert.match(code, /^\d{6}$/);
    assert.match(mail.text, /10 minutes/);

    await type(app, { field: '6-digit sign-in code' }, code);
    await click(app, { button: 'Verify & sign in' });
    assert.equal(await until('the working view', async () => (await viewShown(app)) === 'working' && 'working'), 'working');
    const stored = await session();
    assert.equal(stored.email, EMAIL);
    assert.ok(stored.token.length >= 43, 'the session token is shorter than 256 bits');
    assert.ok(!server.log.some((l) => l.includes(stored.token) || l.includes(code)), 'a secret reached the server log');
  });

  test('a video link is read through the server and answered from its captions', async () => {
    const linkField = { field: 'Paste a link to an article or video — Zenlark pulls in the text' };
    await type(app, linkField, VIDEO);
    await click(app, { button: 'TL;DR' });
    await click(app, { button: '2–3 sentences' });
    await until('the answer', async () => (await textOf(app, { text: 'Material answered.' })) === 'Material answered.', 30000);
    await waitGone(app, { text: 'typing…' }, 30000);
    const asked = supadata.requests.filter((r) => r.method === 'GET');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].query.url, VIDEO);
    const material = anthropic.streamed().at(-1).messages[0].content.find((b) => b.type === 'text' && b.text.includes(CAPTIONS));
    assert.ok(material, 'the captions did not reach the answer request');
  });

  test('voice is transcribed through the server with its Groq key', async () => {
    await app.eval(`document.querySelector('button[title="Voice input"]').click()`);
    await app.waitForLog('Audio recording started');
    await pulse.feed(await pulse.speech(HEARD));
    await sleep(400);
    await app.eval(`document.querySelector('button[title="Stop recording"]').click()`);
    await until('the transcription in the composer', async () =>
      (await app.eval(`return document.getElementById('composer-input')?.value ?? ''`)).includes(HEARD), 30000);

    const [upload] = groq.uploads.filter((u) => u.method === 'POST');
    assert.equal(upload.path, '/openai/v1/audio/transcriptions');
    assert.equal(upload.headers.authorization, `Bearer ${SERVER_KEYS.groq}`);
    const parts = parseMultipart(upload.headers['content-type'], upload.raw);
    assert.deepEqual(parts.map((p) => p.name), ['file', 'model']);
    await app.eval(`
      const el = document.getElementById('composer-input');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.blur();`);
  });

  test('a capture is answered through the server, event for event as Anthropic sent it', async () => {
    await captureByShortcut(app);
    await click(app, { button: 'Summarize' });
    await until('the streamed answer', async () => (await textOf(app, { text: 'grew' })) === 'grew', 30000);
    await waitGone(app, { text: 'typing…' }, 30000);
    assert.equal(await textOf(app, { text: 'Through the server' }), 'Through the server');
    assert.equal(await textOf(app, { text: 'second point' }), 'second point');

    const asked = anthropic.requests.filter((r) => r.method === 'POST' && r.path === '/v1/messages' && r.json().stream).at(-1);
    assert.equal(asked.headers['x-api-key'], SERVER_KEYS.anthropic);
    assert.equal(asked.headers.authorization, undefined, 'the session token went upstream');
    assert.ok(asked.json().messages[0].content.some((b) => b.type === 'image'), 'the capture did not go upstream');

    // The same streamed request straight to the fake and through the server (the fake
    // answers both with the same script): the bytes of the event stream are the same.
    const { token } = await session();
    const request = JSON.stringify(asked.json());
    const direct = await fetch(`${anthropic.url}/v1/messages`, {
      method: 'POST', headers: { 'content-type': 'application/json', 'x-api-key': SERVER_KEYS.anthropic }, body: request,
    });
    const proxied = await fetch(`${server.url}/v1/messages`, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` }, body: request,
    });
    assert.equal(proxied.status, 200);
    assert.match(proxied.headers.get('content-type'), /^text\/event-stream/);
    const [sent, received] = [await direct.text(), await proxied.text()];
    assert.match(sent, /event: message_delta/);
    assert.equal(received, sent);
  });

  test('a quota set by the admin command is refused in the server\'s words', async () => {
    const set = await server.admin(['quota', EMAIL, 'ai_requests', '--per-day', '0']);
    assert.equal(set.code, 0, set.stderr);
    const before = anthropic.streamed().length;
    await captureByShortcut(app);
    await click(app, { button: 'Summarize' });
    const line = await until('the error line', () => app.eval(ERROR_LINE), 20000);
    assert.equal(line, "You've reached today's limit for answers. It resets at 00:00 UTC.");
    assert.equal(anthropic.streamed().length, before, 'a refused request went upstream');
    assert.equal(await viewShown(app), 'working');
    assert.equal((await session()).email, EMAIL);
    const reset = await server.admin(['quota', EMAIL, 'ai_requests', '--per-day', 'default']);
    assert.equal(reset.code, 0, reset.stderr);
  });

  test('a session revoked by the admin command ends in the app with the sign-in screen', async () => {
    const revoked = await server.admin(['revoke', EMAIL]);
    assert.equal(revoked.code, 0, revoked.stderr);
    await captureByShortcut(app);
    // The line shows until the window refreshes to the sign-in screen: keep every alert text.
    await app.eval(WATCH_ALERTS);
    await click(app, { button: 'Summarize' });
    assert.equal(await until('the sign-in screen', async () => (await viewShown(app)) === 'sign-in' && 'sign-in', 20000), 'sign-in');
    const seen = JSON.parse((await app.eval(`return sessionStorage.getItem('e2e-alerts')`)) ?? '[]');
    assert.ok(seen.includes('Session expired — please sign in again.'), `alerts seen: ${JSON.stringify(seen)}`);
    assert.equal(await session(), null);
  });

  test('Google sign-in goes through the provider in the default browser and back to the app', async () => {
    await click(app, { button: 'Sign in with Google' });
    assert.equal(await until('the working view', async () => (await viewShown(app)) === 'working' && 'working', 30000), 'working');
    const stored = await session();
    assert.deepEqual([stored.email, stored.name], [GOOGLE_EMAIL, 'Grace Hopper']);
    const [opened] = browser.opened();
    assert.ok(opened.startsWith(`${server.url}/auth/google/start?redirect_uri=`), opened);
    assert.ok(browser.visits().some((v) => v.startsWith('200 http://127.0.0.1:')), browser.visits().join('\n'));
  });
});
