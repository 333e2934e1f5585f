// Voice input in the real app: the composer's microphone button records from a private
// PulseAudio daemon whose default source is a pipe fed with espeak-ng speech, the page
// uploads the WAV to a local Groq fake, and the transcription lands in the composer.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from './lib/app.mjs';
import { until } from './lib/journey.mjs';
import { parseMultipart, readWav, startGroqFake } from './lib/groqFake.mjs';
import { startPulse } from './lib/pulse.mjs';

const GROQ_KEY = 'gsk-e2e-voice';
const ANTHROPIC_KEY = 'sk-ant-e2e-voice';
const HEARD = 'hello from the microphone';
const LINK = 'https://example.com/article';


// Sets a React-controlled field the way typing does: the native setter, then "input".
const SET_FIELD = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));`;

const LINK_FIELD = 'input[placeholder="Paste a link to an article or video — Zenlark pulls in the text"]';

const COMPOSER_STATE = `
  const field = document.getElementById('composer-input');
  const mic = document.querySelector('button[title="Voice input"], button[title="Stop recording"]');
  if (!field || !mic) return null;
  return {
    text: field.value,
    placeholder: field.placeholder,
    fieldDisabled: field.disabled,
    focused: document.activeElement === field,
    mic: mic.title,
    micDisabled: mic.disabled,
    error: document.body.innerText.includes('Sign in or add your Groq key'),
  };`;

describe('dictating into the composer', { timeout: 180000 }, () => {
  let pulse;
  let groq;
  let app;
  let skipReason = null;

  before(async () => {
    pulse = await startPulse();
    groq = await startGroqFake({ text: HEARD, key: GROQ_KEY });
    app = await startApp({ env: { ...pulse.env, TOLVA_GROQ_BASE_URL: groq.url } });
    for (const [name, value] of [['anthropicApiKey', ANTHROPIC_KEY], ['groqApiKey', GROQ_KEY]]) {
      const reply = await app.call('set_secret', { name, value });
      if ('err' in reply) {
        skipReason = `set_secret failed, so no key can be stored: ${reply.err}`;
        return;
      }
    }
    // The page reads the keys at start-up only.
    await app.eval('setTimeout(() => location.reload(), 0)');
    await sleep(200);
    await until('the link field of the working view', () => app.eval(`return document.querySelector(arguments[0]) !== null`, LINK_FIELD), 30000);
  });

  after(async () => {
    // The keyring is shared by the whole run: leave no key behind for later files.
    if (app && !skipReason) {
      for (const name of ['anthropicApiKey', 'groqApiKey']) await app.call('delete_secret', { name }).catch(() => {});
    }
    await app?.stop();
    await groq?.close();
    await pulse?.stop();
  });

  test('speech recorded from the default source is transcribed into the composer', async (t) => {
    if (skipReason) return t.skip(skipReason);
    await app.eval(SET_FIELD, LINK_FIELD, LINK);
    const idle = await until('the composer', () => app.eval(COMPOSER_STATE));
    assert.deepEqual([idle.mic, idle.micDisabled, idle.placeholder], ['Voice input', false, 'Ask about the link... (Enter)']);
    await app.eval(SET_FIELD, '#composer-input', 'Explain this');

    await app.eval(`document.querySelector('button[title="Voice input"]').click()`);
    await app.waitForLog('Audio recording started');
    const recording = await until('the recording state', async () => {
      const s = await app.eval(COMPOSER_STATE);
      return s?.mic === 'Stop recording' ? s : null;
    });
    assert.equal(recording.placeholder, 'Recording… tap the mic to stop');
    assert.equal(recording.fieldDisabled, false);

    const speech = await pulse.speech(HEARD);
    await pulse.feed(speech);
    await sleep(400);
    await app.eval(`document.querySelector('button[title="Stop recording"]').click()`);

    const done = await until(
      'the transcription in the composer',
      async () => {
        const s = await app.eval(COMPOSER_STATE);
        return s && s.text !== 'Explain this' ? s : null;
      },
      30000,
    );
    // The field takes the focus once it is enabled again, a frame after the text lands.
    const settled = await until('the composer to take the focus', async () => {
      const s = await app.eval(COMPOSER_STATE);
      return s?.focused ? s : null;
    }, 3000).catch(() => done);
    assert.deepEqual(settled, {
      text: `Explain this ${HEARD}`,
      placeholder: 'Ask about the link... (Enter)',
      fieldDisabled: false,
      focused: true,
      mic: 'Voice input',
      micDisabled: false,
      error: false,
    });

    const posts = groq.uploads.filter((u) => u.method === 'POST');
    assert.equal(posts.length, 1);
    const upload = posts[0];
    assert.equal(upload.path, '/openai/v1/audio/transcriptions');
    assert.equal(upload.headers.authorization, `Bearer ${GROQ_KEY}`);
    const parts = parseMultipart(upload.headers['content-type'], upload.raw);
    assert.ok(parts, `not a multipart upload: ${upload.headers['content-type']}`);
    assert.deepEqual(
      parts.map((p) => [p.name, p.filename, p.type]),
      [['file', 'audio.wav', 'audio/wav'], ['model', undefined, undefined]],
    );
    assert.equal(parts[1].body.toString('utf8'), 'whisper-large-v3-turbo');

    const wav = readWav(parts[0].body);
    assert.deepEqual(
      [wav.riff, wav.wave, wav.format, wav.channels, wav.rate, wav.bits, wav.dataTag],
      ['RIFF', 'WAVE', 1, 1, 16000, 16, 'data'],
    );
    assert.equal(wav.dataBytes, parts[0].body.length - 44);
    // Most of the speech made it through the pipe, and it is speech, not silence.
    assert.ok(wav.dataBytes >= speech.length * 0.8, `recorded ${wav.dataBytes} bytes of ${speech.length} fed`);
    assert.ok(wav.peak > 3000, `peak sample ${wav.peak}`);
    const stopped = await app.waitForLog('Audio recording stopped');
    assert.match(stopped, /at 16000 Hz/);
  });
});
