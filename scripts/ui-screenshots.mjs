// Drives the app for scripts/ui-screenshots.sh: one PNG per state of the main window,
// walked through like a first-time user (welcome, sign-in steps, own key, captures with
// streamed answers, the option question, guide and history), with local fakes for
// Anthropic and the service backend.
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startApp, runRootDir } from '../tests/e2e/lib/app.mjs';
import {
  KEYS, captureByDrag, click, find, gate, press, startAnthropicFake, startBackendFake, type, until, viewShown, waitGone,
} from '../tests/e2e/lib/journey.mjs';

const run = promisify(execFile);
const out = process.argv[2];
if (!out) throw new Error('usage: ui-screenshots.mjs <folder>');

const ANSWER = [
  '## Quarterly figures',
  '',
  'Revenue grew in **both quarters**, led by the *Nordic* region. See the [full report](https://example.com/report).',
  '',
  '| Quarter | Revenue | Growth |',
  '| --- | ---: | ---: |',
  '| Q1 | 120 | 4.1% |',
  '| Q2 | 135 | 12.5% |',
  '| Q3 | 141 | 4.4% |',
  '',
  '```python',
  'def growth(a, b):',
  '    """Relative change from a to b."""',
  '    return (b - a) / a',
  '```',
  '',
  '> ⚠️ Caveats: Q3 is a forecast.',
  '',
  '- Use `growth(q1, q2)` for the quarter on quarter figure',
  '- Figures are in thousands',
].join('\n');

const QA = [
  '1. **What drove Q2?** New contracts in the Nordic region.',
  '2. **Is Q3 final?** No — it is a forecast.',
  '3. **Which metric matters most?** Growth quarter on quarter.',
].join('\n');

// Fonts and entry movements settle before the picture is taken. The driver's snapshot
// waits for a new frame, which a still page never draws: an invisible pixel keeps
// frames coming.
async function still(app) {
  await app.evalAsync(`
    const done = arguments[arguments.length - 1];
    if (!window.__zenlarkTick) {
      const tick = document.createElement('div');
      tick.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;pointer-events:none;z-index:2147483647';
      document.body.append(tick);
      let n = 0;
      window.__zenlarkTick = setInterval(() => { tick.style.opacity = n++ % 2 ? '0' : '0.004'; }, 40);
    }
    document.fonts.ready.then(() => setTimeout(() => done(true), 450));`);
}

async function shot(app, name) {
  await still(app);
  await app.screenshot(join(out, name));
  const size = await app.eval('return [innerWidth, innerHeight]');
  console.log(`${name} (${size.join('×')})`);
}

// A striped screen, so the captures show what was cut out.
async function paintScreen() {
  const row = '0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00';
  const file = join(runRootDir(), 'screenshot-stripes.xbm');
  writeFileSync(file, `#define s_width 64\n#define s_height 2\nstatic unsigned char s_bits[] = {\n   ${row},\n   ${row}};\n`);
  await run('xsetroot', ['-bitmap', file, '-fg', '#f97316', '-bg', '#1e3a8a']);
}

const summarizeHold = gate();
const anthropic = await startAnthropicFake({
  answers: [{ text: ANSWER, holdAfter: ANSWER.indexOf('|'), hold: summarizeHold.promise }, QA],
  title: ['Quarterly revenue review', 'Questions on Q2 revenue'],
});
const backend = await startBackendFake();
await paintScreen();

const app = await startApp({
  welcomeSeen: false,
  env: { TOLVA_ANTHROPIC_BASE_URL: anthropic.url, TOLVA_BACKEND_BASE_URL: backend.url },
});
try {
  // First start: the welcome dialog over the sign-in screen.
  await viewShown(app);
  await find(app, { text: 'Welcome to Zenlark' });
  await shot(app, 'welcome.png');
  await press(app, KEYS.Enter);
  await waitGone(app, { text: 'Welcome to Zenlark' });

  // The sign-in screen's three steps.
  await shot(app, 'sign-in.png');
  await click(app, { button: 'Continue with email' });
  await type(app, { css: 'input[type="email"]' }, 'ada@example.com');
  await shot(app, 'sign-in-email.png');
  await click(app, { button: 'Send code' });
  await type(app, { field: '6-digit sign-in code' }, '246');
  await shot(app, 'sign-in-code.png');
  await click(app, { button: 'Use a different email' });
  await click(app, { button: 'Other sign-in options' });

  // Own key from the sign-in screen: settings, then the working view.
  await click(app, { button: 'Use your own key' });
  const settings = '[role="dialog"][aria-label="Settings"]';
  await type(app, { field: 'Anthropic API key', within: settings }, 'sk-ant-screenshot');
  await click(app, { button: 'Save', within: settings });
  await find(app, { text: 'Saved', within: settings });
  await shot(app, 'settings-keys.png');
  await app.eval(`for (const el of document.querySelectorAll(arguments[0] + ' *')) el.scrollTop = 0;`, settings);
  await shot(app, 'settings.png');
  await click(app, { button: 'Close (Esc)', within: settings });
  await until('the working view', async () => (await viewShown(app)) === 'working');
  await find(app, { text: 'Two ways to start' });
  await shot(app, 'working-empty.png');

  await click(app, { button: 'What Zenlark can do — list of modes' });
  await find(app, { text: 'Six ways to work through a screenshot' });
  await shot(app, 'guide.png');
  await press(app, KEYS.Escape);
  await waitGone(app, { text: 'Six ways to work through a screenshot' });

  // A capture answered by Summarize: mid-stream, then complete.
  await captureByDrag(app, { x: 300, y: 200 }, { x: 900, y: 560 });
  await shot(app, 'capture.png');
  await click(app, { button: 'Summarize' });
  await find(app, { text: 'Quarterly figures' });
  await shot(app, 'answer-streaming.png');
  summarizeHold.release();
  await find(app, { css: 'table' });
  await waitGone(app, { text: 'typing…' });
  await shot(app, 'answer.png');

  await click(app, { button: 'Translate' });
  await find(app, { text: 'Translate into which language?' });
  await shot(app, 'option-question.png');
  await press(app, KEYS.Escape);
  await waitGone(app, { text: 'Translate into which language?' });

  // A second session, so the history lists two.
  await captureByDrag(app, { x: 700, y: 400 }, { x: 1300, y: 800 });
  await click(app, { button: 'Q&A' });
  await find(app, { text: 'What drove Q2?' });
  await waitGone(app, { text: 'typing…' });
  await click(app, { button: 'History' });
  await find(app, { text: 'Quarterly revenue review', within: '[role="dialog"][aria-label="History"]' });
  await shot(app, 'history.png');
  console.log(`written to ${out}`);
} finally {
  await app.stop();
  await Promise.all([anthropic.close(), backend.close()]);
}

