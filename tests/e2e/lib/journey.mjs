// Drives the main window the way a user does: controls are found by the texts a user
// reads (labels, tooltips, placeholders, headings), clicked and typed into through
// WebDriver's real input; plus the fakes a whole journey needs (an Anthropic Messages
// API that streams, the service backend's e-mail sign-in).
import { startFake, startMessagesFake, replyJson, replyNoAnswer, streamSse, anthropicTextEvents } from './fakes.mjs';
import * as x11 from './x11.mjs';
import { until as waitUntil } from './app.mjs';
import { activateAction } from './desktop_bus.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const KEYS = { Enter: '\uE007', Escape: '\uE00C', Backspace: '\uE003', Control: '\uE009', Null: '\uE000' };

/** Polls `probe` until it returns something truthy; a thrown probe counts as "not yet". */
export const until = (what, probe, ms = 15000) => waitUntil(what, ms, probe);

/** One WebDriver command of the app's session; a refusal throws with the driver's error. */
export async function webDriver(app, method, path, body) {
  const res = await fetch(`${app.base}/session/${app.sessionId}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  const payload = await res.json();
  if (!res.ok) {
    const err = new Error(`WebDriver ${method} ${path}: ${payload.value?.error}: ${payload.value?.message}`);
    err.code = payload.value?.error;
    throw err;
  }
  return payload.value;
}

// Finds one visible element for a query, inside the page. Names are matched the way a
// user reads them: the accessible name, the whole text, one of the text pieces (an
// action button also shows its number), the tooltip.
const LOCATE = `
const query = arguments[0];
const norm = (s) => (s == null ? '' : String(s)).replace(/\\s+/g, ' ').trim();
const visible = (el) => {
  if (!el.isConnected || el.getClientRects().length === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== 'hidden' && style.display !== 'none';
};
const scopes = query.within ? [...document.querySelectorAll(query.within)].filter(visible) : [document];
const root = scopes[scopes.length - 1];
if (!root) return null;
const all = (selector) => [...root.querySelectorAll(selector)].filter(visible);
const pieces = (el) => {
  const out = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = norm(n.nodeValue);
    if (t) out.push(t);
  }
  return out;
};
const byName = (candidates, name) => {
  const tests = [
    (el) => norm(el.getAttribute('aria-label')) === name,
    (el) => norm(el.textContent) === name,
    (el) => pieces(el).includes(name),
    (el) => norm(el.getAttribute('title')) === name,
    (el) => norm(el.getAttribute('title')).startsWith(name + ' ('),
  ];
  for (const test of tests) {
    const hit = candidates.find(test);
    if (hit) return hit;
  }
  return null;
};
// The innermost element whose text is the given text (or holds it, with partial).
const textElement = (text, partial) => {
  const matches = (el) => (partial ? norm(el.textContent).includes(text) : norm(el.textContent) === text);
  const hits = all('*').filter(matches);
  return hits.find((el) => !hits.some((other) => other !== el && el.contains(other))) ?? null;
};
const FIELDS = 'input:not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), textarea, select, [contenteditable="true"]';
if (query.css) return all(query.css)[0] ?? null;
if (query.button) return byName(all('button, [role="button"], [role="option"], [role="menuitem"], a[href]'), query.button);
if (query.text) return textElement(query.text, query.partial === true);
if (query.field) {
  const name = query.field;
  const fields = all(FIELDS);
  let hit =
    fields.find((el) => norm(el.getAttribute('aria-label')) === name) ??
    fields.find((el) => norm(el.getAttribute('placeholder')) === name) ??
    fields.find((el) => [...(el.labels ?? [])].some((l) => norm(l.textContent) === name || pieces(l).includes(name)));
  if (!hit) {
    // A caption beside its field: the nearest box around the caption that holds a field.
    const caption = all('*').find((el) => pieces(el).length > 0 && norm(el.textContent) === name);
    for (let box = caption; box && !hit; box = box.parentElement) {
      hit = [...box.querySelectorAll(FIELDS)].filter(visible)[0] ?? null;
    }
  }
  return hit ?? null;
}
throw new Error('unknown query ' + JSON.stringify(query));
`;

const describeQuery = (q) => JSON.stringify(q);

/** The element for `query` now, or null. Queries: {button}, {field}, {text, partial}, {css}; any with {within: css}. */
export async function locate(app, query) {
  const found = await app.eval(LOCATE, query);
  return found ? found[ELEMENT] : null;
}

/** Waits for the element and returns its WebDriver id. */
export function find(app, query, ms = 10000) {
  return until(describeQuery(query), () => locate(app, query), ms);
}

export async function exists(app, query) {
  return (await locate(app, query).catch(() => null)) !== null;
}

export function waitGone(app, query, ms = 10000) {
  return until(`${describeQuery(query)} to go away`, async () => (await locate(app, query)) === null, ms);
}

// Panels slide in and dialogs scale in: a click during the movement may miss. Endless
// decorations (glows, pulses) do not count.
const SETTLE = `
return document.getAnimations().every((a) => {
  const timing = a.effect && a.effect.getComputedTiming();
  return a.playState !== 'running' || !timing || timing.iterations === Infinity;
});`;

export function settled(app) {
  return until('entry movements to end', () => app.eval(SETTLE), 5000);
}

/** A real click on the element for `query`, once it is there and still. */
export async function click(app, query, ms = 10000) {
  await until(`a click on ${describeQuery(query)}`, async () => {
    const id = await find(app, query, ms);
    await settled(app);
    await webDriver(app, 'POST', `/element/${id}/click`, {});
    return true;
  }, ms);
}

/** Types `text` into the field for `query` with real key presses. */
export async function type(app, query, text) {
  const id = await find(app, query);
  await webDriver(app, 'POST', `/element/${id}/value`, { text });
}

/** Empties a text field the way a user does: select all, delete. */
export async function clearField(app, query) {
  const id = await find(app, query);
  await webDriver(app, 'POST', `/element/${id}/value`, { text: `${KEYS.Control}a${KEYS.Null}${KEYS.Backspace}` });
}

/** Presses keys (KEYS values or characters) on whatever holds the focus. */
export async function press(app, ...keys) {
  const actions = keys.flatMap((value) => [
    { type: 'keyDown', value },
    { type: 'keyUp', value },
  ]);
  await webDriver(app, 'POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await webDriver(app, 'DELETE', '/actions');
}

/** Normalised text of the element for `query`. */
export async function textOf(app, query) {
  const id = await find(app, query);
  return app.eval(
    `return arguments[0].textContent.replace(/\\s+/g, ' ').trim()`,
    { [ELEMENT]: id },
  );
}

/** Runs `script` with the element for `query` as arguments[0]. */
export async function evalOn(app, query, script) {
  const id = await find(app, query);
  return app.eval(script, { [ELEMENT]: id });
}

/** Reloads the main page and waits for the new document (the page reads keys at start only). */
export async function reload(app) {
  await app.eval('window.__zenlarkBeforeReload = true; setTimeout(() => location.reload(), 0)');
  await until('the reloaded page', async () => {
    const state = await app.eval('return [document.readyState, window.__zenlarkBeforeReload === true]');
    return state[0] === 'complete' && !state[1];
  }, 30000);
}

// The two views the main window chooses between.
export const signInScreen = { css: '[data-testid="sign-in-screen"]' };
export const workingView = { css: '[data-testid="working-view"]' };

/** Waits for either view; resolves with "sign-in" or "working" (with its title bar). */
export function viewShown(app, ms = 15000) {
  return until('the main window view', async () => {
    if ((await exists(app, workingView)) && (await exists(app, { button: 'History' }))) return 'working';
    if (await exists(app, signInScreen)) return 'sign-in';
    return null;
  }, ms);
}

/** A user's quit (the tray's Quit does the same): the app ends on its own, then is cleaned up. */
export async function quit(app) {
  await app.call('quit_app').catch(() => {});
  await app.waitForExit(10000);
  await app.stop();
}

const SECRETS = ['anthropicApiKey', 'groqApiKey', 'supadataApiKey', 'tolvaSession'];

/** The keyring is shared by the whole run: every journey starts and ends without keys or session. */
export async function forgetAccount(app) {
  for (const name of SECRETS) {
    const reply = await app.call('delete_secret', { name });
    if ('err' in reply) throw new Error(`delete_secret ${name}: ${reply.err}`);
  }
}

/** Stores an Anthropic key and reloads, so the page works in key mode. */
export async function useAnthropicKey(app, key) {
  const reply = await app.call('set_secret', { name: 'anthropicApiKey', value: key });
  if ('err' in reply) throw new Error(`set_secret anthropicApiKey: ${reply.err}`);
  await reload(app);
  const view = await viewShown(app);
  if (view !== 'working') throw new Error(`a stored key should show the working view, not ${view}`);
}

/**
 * A real pointer click (xdotool) in the middle of the element for `query` in the window
 * `windowId`. Unlike a WebDriver click it does not wait on the page afterwards, which
 * matters for a button that hides its own window.
 */
export async function clickOnScreen(app, windowId, query) {
  const id = await find(app, query);
  await settled(app);
  const rect = await webDriver(app, 'GET', `/element/${id}/rect`);
  const win = await x11.windowInfo(windowId);
  await x11.mouseMove(Math.round(win.x + rect.x + rect.width / 2), Math.round(win.y + rect.y + rect.height / 2));
  await x11.click();
}

/**
 * A capture made like a user makes it: `trigger` 'button' presses the window's Capture
 * button with the pointer, 'shortcut' presses Ctrl+Shift+B, 'action' runs
 * `gapplication action com.tolva.app capture` (a key bound in the desktop's settings);
 * then a drag on the frozen screen, and the main window back with the capture card.
 * `mainId`: the main window, for a trigger that works while it is hidden.
 */
export async function captureByDrag(
  app, from = { x: 200, y: 300 }, to = { x: 520, y: 540 }, { trigger = 'button', mainId: knownMainId } = {},
) {
  const mainId = knownMainId ?? (await x11.findVisibleWindow('Zenlark'));
  if (trigger === 'shortcut') await x11.key('ctrl+shift+b');
  else if (trigger === 'action') {
    const ran = await activateAction('capture');
    if (ran.code !== 0) throw new Error(`gapplication action capture failed (${ran.code}): ${ran.stderr}`);
  }
  // The empty state's button reads just "Capture"; with content present only the title
  // bar's is left (it adds the key cap).
  else await clickOnScreen(app, mainId, { button: 'Capture' });
  const overlayId = await x11.findVisibleWindow('Tolva Overlay', 8000);
  await app.switchToWindow(({ url }) => url.includes('#/overlay'));
  try {
    await until('the frozen picture in the overlay', () =>
      app.eval(`return [...document.images].some((i) => i.src.startsWith('data:image/jpeg;base64,') && i.complete)`),
    8000);
  } finally {
    await app.switchToWindow(({ url }) => !url.includes('#/overlay'));
  }
  await x11.drag(from, to);
  await x11.waitWindow(overlayId, (info) => !info?.viewable, 8000);
  await x11.waitWindow(mainId, (info) => info?.viewable, 8000);
  await find(app, { css: 'img[alt="captured"]' }, 8000);
}

/** The same capture started by the global shortcut, pressed from another X client. */
export const captureByShortcut = (app, from, to) => captureByDrag(app, from, to, { trigger: 'shortcut' });

/** The request bodies a fake received on `path`, parsed. */
export const bodiesOf = (fake, path, pred = () => true) =>
  fake.requests.filter((r) => r.method === 'POST' && r.path === path).map((r) => r.json()).filter(pred);

const chunk = (text, size) => {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
};

/**
 * A fake of Anthropic's Messages API. Streamed requests get the next of `answers`
 * ({ text, holdAfter, hold }: the stream stops after `holdAfter` characters until the
 * promise `hold` settles); requests that are not streamed (titles, analysis) get `title`
 * (a list: one each, in order, the last one repeated).
 * Headers and bodies are recorded (`fake.requests`; `fake.streamed()` parses them).
 */
export async function startAnthropicFake({ answers = [], title = 'A short title', delayMs = 15 } = {}) {
  const queue = [...answers];
  const titles = Array.isArray(title) ? [...title] : [title];
  return startMessagesFake({
    title: () => (titles.length > 1 ? titles.shift() : titles[0]),
    stream: async (res) => {
      const next = queue.shift();
      if (!next) return replyNoAnswer(res);
      const { text, holdAfter, hold } = typeof next === 'string' ? { text: next } : next;
      const head = holdAfter ? text.slice(0, holdAfter) : text;
      const tail = holdAfter ? text.slice(holdAfter) : '';
      const events = anthropicTextEvents([...chunk(head, 24), ...chunk(tail, 24)]);
      if (holdAfter) {
        // message_start, content_block_start and ping come before the first text piece.
        events.splice(3 + chunk(head, 24).length, 0, { until: hold });
      }
      await streamSse(res, events, { delayMs });
    },
  });
}

/**
 * The service backend's e-mail sign-in: any address gets a code; `code` signs in with
 * `session` (the address as sent), anything else is refused as a wrong code.
 */
export async function startBackendFake({ code = '246810', token = 'tok-e2e-journey', name = 'Ada Lovelace' } = {}) {
  return startFake({
    routes: {
      'POST /auth/email/start': (req, res) => {
        res.writeHead(204);
        res.end();
      },
      'POST /auth/email/verify': (req, res) => {
        const body = req.json();
        if (body.code === code) replyJson(res, 200, { token, email: body.email, name });
        else replyJson(res, 400, { code: 'bad_code', error: 'invalid code' });
      },
    },
  });
}

/**
 * Anthropic's Messages API answering streamed requests from a queue of scripts
 * (`fake.script((res) => Promise, ...)`; none left: a 500 the client does not retry), and
 * titles with `title`. `fake.turns()` parses the streamed request bodies.
 */
export async function startScriptedAnthropic(title = 'A short title') {
  const scripts = [];
  const fake = await startMessagesFake({
    title: () => title,
    stream: (res) => {
      const script = scripts.shift();
      return script ? script(res) : replyNoAnswer(res);
    },
  });
  fake.script = (...more) => scripts.push(...more);
  fake.turns = fake.streamed;
  return fake;
}

/** The conversation as a user reads it: "user: …" and "answer: …", in order. */
export const TURNS_SHOWN = `
return [...document.querySelectorAll('[data-testid="conversation"] > *')]
  .filter((el) => el.matches('.user-turn, [data-testid="answer-card"]'))
  .map((el) => el.matches('.user-turn')
    ? 'user: ' + el.textContent.trim()
    : 'answer: ' + el.querySelector('.answer-body').textContent.trim());`;

/** Resolves when `release()` is called: holds a fake's stream at a point. */
export function gate() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release };
}
