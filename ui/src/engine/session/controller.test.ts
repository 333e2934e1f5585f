import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServiceAccess } from '../../account/access';
import type { SettingsRecord } from '../../account/settings';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { createHistoryStore, type HistoryStore } from '../../history';
import {
  FakeAnthropic,
  httpError,
  jsonMessage,
  streamCutShort,
  streamDropped,
  streamOf,
  streamWithError,
  type FakeReply,
  type RecordedRequest,
} from '../../../test/fakes/anthropic';
import { getAction } from '../actions';
import { runConversationTurn, type ConversationTurnInput } from '../conversationTurn';
import { DAMAGED_ANSWER_MESSAGE, STREAM_STALLED_MESSAGE } from '../errors';
import { actionSystemPrompt, generalSystemPrompt } from '../systemPrompts';
import { generateTitle } from '../titles';
import {
  createSessionController,
  EMPTY_ANSWER_TEXT,
  NO_ACCESS_TEXT,
  SESSION_EXPIRED_TEXT,
  type SessionController,
  type SessionDeps,
} from './controller';
import { LINK_PREFIX_WITH_IMAGE, LINK_PREFIX_WITHOUT_IMAGE } from './firstMessage';
import { canRetry } from './retry';

const IMAGE = '/9j/CAPTURE';
const IMAGE_BLOCK = { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: IMAGE } };
const LINK = 'https://example.com/post';
const ARTICLE = 'Article body text.';

let fake: FakeAnthropic;
let bridge: FakeBridge;
let history: HistoryStore;
let access: ServiceAccess;
let settings: SettingsRecord;
let shell: { refresh: ReturnType<typeof vi.fn<() => void>>; markCopied: ReturnType<typeof vi.fn<() => void>> };
let links: Map<string, string | Error>;
let reads: string[];

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  fake = await new FakeAnthropic().start();
  bridge = installFakeBridge();
  bridge.handle('copy_to_clipboard', () => null);
  bridge.handle('set_secret', () => null);
  bridge.handle('open_url', () => null);
  history = createHistoryStore({ makeThumbnail: async () => null, now: () => 5000 });
  access = { mode: 'byok', apiKey: 'sk-test' };
  settings = { hotkey: 'Ctrl+Shift+B', defaultModel: 'claude-sonnet-4-6', language: 'English', autoDetectContent: false };
  shell = { refresh: vi.fn<() => void>(), markCopied: vi.fn<() => void>() };
  links = new Map([[LINK, ARTICLE]]);
  reads = [];
});

afterEach(async () => {
  await fake.close();
  bridge.uninstall();
});

function make(overrides: Partial<SessionDeps> = {}): SessionController {
  let ids = 0;
  return createSessionController({
    shell,
    access: () => access,
    anthropicBaseUrl: () => fake.baseUrl,
    settings: () => settings,
    readLink: async (url) => {
      reads.push(url);
      const found = links.get(url);
      if (found === undefined) throw new Error('The page could not be reached.');
      if (found instanceof Error) throw found;
      return found;
    },
    save: history.saveConversation,
    newId: () => `c_test_${++ids}`,
    now: () => 1000,
    ...overrides,
  });
}

const idle = (c: SessionController) => vi.waitFor(() => expect(c.getState().busy).toBe(false));
const answer = (...pieces: string[]) => streamOf([{ type: 'text', pieces }]);
const turnRequests = () => fake.requests.filter((r) => r.body.stream === true);
const lastMessage = (r: RecordedRequest) => {
  const messages = r.body.messages as { role: string; content: unknown }[];
  return messages[messages.length - 1]!;
};

async function ask(c: SessionController, text: string): Promise<void> {
  c.setComposerText(text);
  c.submitComposer();
  await idle(c);
}

describe('asking with a capture', () => {
  it('sends the first action with the image and the action prompt, then copies, saves and titles once', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('The ', 'gist.'), jsonMessage(['"Gist of the post."']), answer('More.'));
    c.pickAction('V');
    expect(c.getState().busy).toBe(true);
    await idle(c);

    const summarize = getAction('V')!;
    const first = turnRequests()[0]!;
    expect(first.body.system).toEqual([
      { type: 'text', text: actionSystemPrompt(summarize.systemPrompt, 'English'), cache_control: { type: 'ephemeral' } },
    ]);
    expect(first.body.messages).toEqual([
      {
        role: 'user',
        content: [
          { ...IMAGE_BLOCK, cache_control: { type: 'ephemeral' } },
          { type: 'text', text: summarize.buildPrompt() },
        ],
      },
    ]);
    expect(c.getState().turns).toEqual([
      { role: 'user', text: 'Summarize' },
      { role: 'assistant', text: 'The gist.' },
    ]);
    expect(bridge.callsTo('copy_to_clipboard')).toEqual([{ text: 'The gist.' }]);
    await vi.waitFor(() => expect(shell.markCopied).toHaveBeenCalledTimes(1));

    await vi.waitFor(() => expect(c.getState().sessionTitle).toBe('Gist of the post'));
    await vi.waitFor(async () => expect((await history.getConversation('c_test_1'))?.title).toBe('Gist of the post'));

    // A follow-up is a plain string with the general prompt; no second title request.
    await ask(c, 'and then?');
    const follow = turnRequests()[1]!;
    expect(follow.body.system).toEqual([
      { type: 'text', text: generalSystemPrompt('English'), cache_control: { type: 'ephemeral' } },
    ]);
    expect(lastMessage(follow)).toEqual({ role: 'user', content: 'and then?' });
    expect((follow.body.messages as unknown[])[1]).toEqual({ role: 'assistant', content: 'The gist.' });
    await vi.waitFor(async () => expect((await history.getConversation('c_test_1'))?.thread).toHaveLength(4));
    const saved = await history.getConversation('c_test_1');
    expect(saved).toMatchObject({ id: 'c_test_1', createdAt: 1000, image: IMAGE, url: null, commandKey: 'V', title: 'Gist of the post' });
    expect(fake.requests.filter((r) => r.body.max_tokens === 24)).toHaveLength(1);
  });

  it('opens and closes an option question, and shows the picked choice or typed text', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    c.pickAction('T');
    expect(c.keyState()).toEqual({ contentPresent: true, pickerOpen: true, busy: false });
    c.pickAction('T');
    expect(c.getState().openQuestion).toBeNull();
    expect(fake.requests).toHaveLength(0);

    fake.enqueue(answer('Hallo.'), jsonMessage(['T']), answer('Hola.'));
    c.pickAction('T');
    c.pickOption('T', 'de', null);
    expect(c.getState().openQuestion).toBeNull();
    await idle(c);
    c.pickOption('T', null, 'Klingon');
    await idle(c);
    expect(c.getState().turns.filter((t) => t.role === 'user').map((t) => t.text)).toEqual([
      'Translate → Deutsch',
      'Translate → Klingon',
    ]);
    const translate = getAction('T')!;
    expect(lastMessage(turnRequests()[0]!).content).toContainEqual({ type: 'text', text: translate.buildPrompt({ id: 'de' }) });
    expect(lastMessage(turnRequests()[1]!).content).toBe(translate.buildPrompt({ custom: 'Klingon' }));
    expect(c.getState().sessionAction).toBe('T');
  });

  it('shows the missing-access message and sends nothing without an AI mode', async () => {
    access = { mode: 'none' };
    const c = make();
    c.startNewCapture(IMAGE);
    c.pickAction('V');
    await idle(c);
    expect(c.getState().error).toBe(NO_ACCESS_TEXT);
    expect(c.getState().turns).toEqual([]);
    expect(fake.requests).toHaveLength(0);
  });

  it('ignores asking without content, with a blank question, and a capture without payload', async () => {
    const c = make();
    c.startNewCapture('');
    c.startNewCapture(null);
    c.pickAction('V');
    c.setLinkText('not a link');
    c.pickAction('V');
    c.startNewCapture(IMAGE);
    await ask(c, '   ');
    expect(c.getState().turns).toEqual([]);
    expect(fake.requests).toHaveLength(0);
  });
});

describe('the link in the first message', () => {
  it.each([
    { image: IMAGE, prefix: LINK_PREFIX_WITH_IMAGE, blocks: 3 },
    { image: null, prefix: LINK_PREFIX_WITHOUT_IMAGE, blocks: 2 },
  ])('carries the link text with the right prefix (image: $image)', async ({ image, prefix, blocks }) => {
    links.set(LINK, 'x'.repeat(20_000));
    const c = make();
    if (image) c.startNewCapture(image);
    c.setLinkText(`  ${LINK} `);
    fake.enqueue(answer('ok'), jsonMessage(['T']));
    c.pickAction('V');
    expect(c.getState().status).toBe('fetching-content');
    await idle(c);
    const content = lastMessage(turnRequests()[0]!).content as { type: string; text?: string }[];
    expect(content).toHaveLength(blocks);
    expect(content[blocks - 2]!.text).toBe(prefix + '\n\n' + 'x'.repeat(18_000));
    expect(c.getState().linkAttached).toBe(true);
    expect(c.getState().status).toBeNull();
    await vi.waitFor(async () => expect((await history.getConversation('c_test_1'))?.url).toBe(LINK));
  });

  it('goes on with a failure note when the link fails beside an image', async () => {
    links.delete(LINK);
    const c = make();
    c.startNewCapture(IMAGE);
    c.setLinkText(LINK);
    fake.enqueue(answer('from pixels'), jsonMessage(['T']));
    c.pickAction('V');
    await idle(c);
    const content = lastMessage(turnRequests()[0]!).content as { text?: string }[];
    expect(content[1]).toMatchObject({ type: 'text', text: `[Couldn't load ${LINK}: The page could not be reached.]` });
    expect(c.getState().error).toBeNull();
  });

  it('withdraws the question and reports when a link-only session cannot read its link', async () => {
    links.delete(LINK);
    const c = make();
    c.setLinkText(LINK);
    c.pickAction('V');
    await idle(c);
    expect(c.getState().turns).toEqual([]);
    expect(c.getState().error).toBe('The page could not be reached.');
    expect(c.getState().requestHistory).toEqual([]);
    expect(fake.requests).toHaveLength(0);
  });
});

// A link-only session rolled back must send the link's text again on the next try.
describe('rolling back the first request re-attaches the link', () => {
  const withLinkText = (r: RecordedRequest) =>
    (lastMessage(r).content as { text?: string }[]).some((b) => b.text?.startsWith(LINK_PREFIX_WITHOUT_IMAGE));

  it.each([
    { name: 'a failure', first: httpError(400, 'invalid_request_error', 'bad request'), error: 'bad request' },
    { name: 'an empty answer', first: answer(''), error: null },
  ])('after $name', async ({ first, error }) => {
    const c = make();
    c.setLinkText(LINK);
    fake.enqueue(first);
    c.pickAction('V');
    await idle(c);
    if (error === null) expect(c.getState().error).toBeNull();
    else expect(c.getState().error).toContain(error);
    expect(c.getState().linkAttached).toBe(false);
    expect(c.getState().requestHistory).toEqual([]);
    if (error === null) expect(c.getState().turns[1]).toEqual({ role: 'assistant', text: EMPTY_ANSWER_TEXT });

    fake.enqueue(answer('second try'), jsonMessage(['T']));
    c.pickAction('V');
    await idle(c);
    expect(reads).toEqual([LINK, LINK]);
    expect(withLinkText(turnRequests()[1]!)).toBe(true);
  });

  it('after a cancellation before any text', async () => {
    const c = make();
    c.setLinkText(LINK);
    fake.enqueue(streamOf([], { hold: true }));
    c.pickAction('V');
    await vi.waitFor(() => expect(fake.requests).toHaveLength(1));
    c.cancelRunning();
    await idle(c);
    expect(c.getState()).toMatchObject({ error: null, linkAttached: false, requestHistory: [] });
    expect(c.getState().turns).toEqual([
      { role: 'user', text: 'Summarize' },
      { role: 'assistant', text: '', stopped: true },
    ]);

    fake.enqueue(answer('again'), jsonMessage(['T']));
    c.pickAction('V');
    await idle(c);
    expect(withLinkText(turnRequests()[1]!)).toBe(true);
  });

  it('when the first answer is regenerated', async () => {
    const c = make();
    c.setLinkText(LINK);
    fake.enqueue(answer('one'), jsonMessage(['T']), answer('two'));
    c.pickAction('V');
    await idle(c);
    await vi.waitFor(() => expect(c.getState().sessionTitle).toBe('T'));
    c.regenerate();
    await idle(c);
    const [first, repeat] = turnRequests();
    expect(withLinkText(repeat!)).toBe(true);
    expect(repeat!.body.messages).toEqual(first!.body.messages);
    expect(repeat!.body.system).toEqual(first!.body.system);
    expect(reads).toEqual([LINK, LINK]);
    expect(c.getState().turns).toEqual([
      { role: 'user', text: 'Summarize' },
      { role: 'assistant', text: 'two' },
    ]);
  });
});

describe('failures and cancellation of a turn', () => {
  it('keeps a partial answer on cancellation, in the turns and in the request history', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(streamOf([{ type: 'text', pieces: ['partial '] }], { hold: true }), jsonMessage(['T']), answer('next'));
    c.pickAction('V');
    await vi.waitFor(() => expect(c.getState().turns[1]?.text).toBe('partial '));
    c.cancelRunning();
    await idle(c);
    expect(c.getState().error).toBeNull();
    expect(c.getState().requestHistory.at(-1)).toEqual({ role: 'assistant', content: 'partial ' });
    await ask(c, 'go on');
    expect((turnRequests()[1]!.body.messages as unknown[])[1]).toEqual({ role: 'assistant', content: 'partial ' });
  });

  it('draws streamed text once per frame, and a cancellation keeps what arrived but was not drawn yet', async () => {
    const frames: (() => void)[] = [];
    const c = make({
      nextFrame: (run) => {
        frames.push(run);
        return () => frames.splice(frames.indexOf(run) >>> 0, 1);
      },
    });
    c.startNewCapture(IMAGE);
    fake.enqueue(streamOf([{ type: 'text', pieces: ['one ', 'two ', 'three '] }], { hold: true }), jsonMessage(['T']));
    const drawn: string[] = [];
    c.subscribe(() => drawn.push(c.getState().turns[1]?.text ?? ''));
    c.pickAction('V');
    await vi.waitFor(() => expect(frames).toHaveLength(1));
    // The first piece at once, the other two waiting for one frame.
    expect(c.getState().turns[1]?.text).toBe('one ');
    c.cancelRunning();
    await idle(c);
    expect(c.getState().turns[1]?.text).toBe('one two three ');
    expect(c.getState().requestHistory.at(-1)).toEqual({ role: 'assistant', content: 'one two three ' });
    expect(drawn.filter((t) => t === 'one two ')).toEqual([]);
  });

  it('keeps partial text on screen, rolls back and reports a failing stream', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('first'), jsonMessage(['T']));
    c.pickAction('V');
    await idle(c);
    fake.enqueue(httpError(400, 'invalid_request_error', 'too long'));
    await ask(c, 'follow');
    expect(c.getState().error).toContain('too long');
    expect(c.getState().turns.map((t) => t.text)).toEqual(['Summarize', 'first', 'follow']);
    expect(c.getState().requestHistory).toHaveLength(2);
  });

  it('a title request that reaches the service after the next turn still gets its own reply', async () => {
    let sendTitle: () => void = () => {};
    const titleSent = new Promise<void>((resolve) => (sendTitle = resolve));
    const c = make({ title: async (input) => titleSent.then(() => generateTitle(input)) });
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('first'), jsonMessage(['T']), answer('second'));
    c.pickAction('V');
    await idle(c);
    await ask(c, 'follow');
    sendTitle();
    await vi.waitFor(() => expect(c.getState().sessionTitle).toBe('T'));
    expect(c.getState().turns.map((t) => t.text)).toEqual(['Summarize', 'first', 'follow', 'second']);
    expect(c.getState().error).toBeNull();
  });

  it.each([
    { mode: 'backend' as const, error: SESSION_EXPIRED_TEXT, signedOut: true },
    { mode: 'byok' as const, error: 'Invalid Anthropic API key — check Settings.', signedOut: false },
  ])('reports a 401 in $mode mode', async ({ mode, error, signedOut }) => {
    access = mode === 'backend' ? { mode, authToken: 'tok', baseURL: fake.baseUrl } : { mode, apiKey: 'sk' };
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(httpError(401, 'authentication_error', 'invalid token'));
    c.pickAction('V');
    await idle(c);
    expect(c.getState().error).toBe(error);
    if (signedOut) {
      await vi.waitFor(() => expect(shell.refresh).toHaveBeenCalledTimes(1));
      expect(bridge.callsTo('set_secret')).toEqual([{ name: 'tolvaSession', value: '' }]);
    } else {
      expect(bridge.callsTo('set_secret')).toEqual([]);
      expect(shell.refresh).not.toHaveBeenCalled();
    }
  });
});

describe('which failures end the session', () => {
  const VIDEO = 'https://www.youtube.com/watch?v=abc';
  beforeEach(() => {
    access = { mode: 'backend', authToken: 'tok', baseURL: fake.baseUrl };
  });

  it.each([
    { name: 'a transcript the backend refuses', link: VIDEO, failure: 'Session expired — sign in again.', signedOut: true },
    { name: 'a page naming a 401', link: LINK, failure: 'The page answered 401: authentication required.', signedOut: false },
  ])('a link-only request failing with $name', async ({ link, failure, signedOut }) => {
    links.set(link, new Error(failure));
    const c = make({ supadataAccess: () => access });
    c.setLinkText(link);
    c.pickAction('V');
    await idle(c);
    expect(c.getState().error).toBe(signedOut ? SESSION_EXPIRED_TEXT : failure);
    if (signedOut) await vi.waitFor(() => expect(shell.refresh).toHaveBeenCalledTimes(1));
    expect(bridge.callsTo('set_secret')).toEqual(signedOut ? [{ name: 'tolvaSession', value: '' }] : []);
  });

  it('never a failure reported without its origin, such as the host\'s', async () => {
    const c = make();
    c.reportError('Authentication with the X server failed.');
    await new Promise((r) => setTimeout(r, 10));
    expect(c.getState().error).toBe('Authentication with the X server failed.');
    expect(bridge.callsTo('set_secret')).toEqual([]);
    expect(shell.refresh).not.toHaveBeenCalled();
  });
});

// A turn that ignores its signal and answers when told to, as a slow server might.
function lateTurn() {
  const pending: { input: ConversationTurnInput; resolve: (text: string) => void }[] = [];
  const runTurn = (input: ConversationTurnInput) =>
    new Promise<string>((resolve) => pending.push({ input, resolve }));
  return { runTurn, pending };
}

describe('late results of a replaced turn', () => {
  it.each([
    { name: 'a new capture', replace: (c: SessionController) => c.startNewCapture('/9j/NEXT') },
    { name: 'clearing', replace: (c: SessionController) => c.clearCapture() },
    {
      name: 'reopening',
      replace: (c: SessionController) =>
        c.restoreSession({ id: 'c_old', createdAt: 1, title: 'Old', image: null, url: LINK, thread: [{ role: 'user', text: 'q' }, { role: 'assistant', text: 'a' }], commandKey: null }),
    },
  ])('never change the session after $name', async ({ replace }) => {
    const late = lateTurn();
    const c = make({ runTurn: late.runTurn });
    c.startNewCapture(IMAGE);
    c.pickAction('V');
    await vi.waitFor(() => expect(late.pending).toHaveLength(1));
    replace(c);
    const after = c.getState();
    expect(after.busy).toBe(false);
    const { input, resolve } = late.pending[0]!;
    expect(input.signal.aborted).toBe(true);
    input.onDelta?.('late', 'late');
    input.onFetch?.('https://x.test/a', '');
    resolve('late answer');
    await new Promise((r) => setTimeout(r, 20));
    expect(c.getState()).toEqual(after);
    expect(bridge.callsTo('copy_to_clipboard')).toEqual([]);
  });

  it('drop a link read that ends after a new capture', async () => {
    let finishRead: (text: string) => void = () => undefined;
    const c = make({ readLink: () => new Promise((r) => (finishRead = r)) });
    c.setLinkText(LINK);
    c.pickAction('V');
    c.startNewCapture(IMAGE);
    const after = c.getState();
    finishRead(ARTICLE);
    await new Promise((r) => setTimeout(r, 20));
    expect(c.getState()).toEqual(after);
    expect(fake.requests).toHaveLength(0);
  });
});

describe('regenerating and reopening', () => {
  it('repeats the last follow-up and ignores the call while busy or without an answer', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    c.regenerate();
    expect(fake.requests).toHaveLength(0);
    fake.enqueue(answer('a1'), jsonMessage(['T']), answer('a2'), answer('a2 again'));
    c.pickAction('V');
    await idle(c);
    // The title request takes its reply before the follow-up does.
    await vi.waitFor(() => expect(c.getState().sessionTitle).toBe('T'));
    await ask(c, 'why?');
    c.regenerate();
    c.regenerate(); // busy: ignored
    await idle(c);
    expect(turnRequests()).toHaveLength(3);
    expect(turnRequests()[2]!.body.messages).toEqual(turnRequests()[1]!.body.messages);
    expect(c.getState().turns.map((t) => t.text)).toEqual(['Summarize', 'a1', 'why?', 'a2 again']);
  });

  it('rebuilds the request history from a stored conversation and saves it again without a title request', async () => {
    const c = make();
    c.restoreSession({
      id: 'c_old',
      createdAt: 42,
      title: 'Old title',
      image: IMAGE,
      url: LINK,
      thread: [
        { role: 'user', text: 'Summarize' },
        { role: 'assistant', text: 'sum' },
        { role: 'user', text: 'more' },
        { role: 'assistant', text: 'more sum' },
      ],
      commandKey: 'R',
    });
    expect(c.getState()).toMatchObject({ analysisDone: true, linkAttached: true, researchOn: true, titleRequested: true, sessionTitle: 'Old title' });
    await vi.waitFor(async () => expect(await history.getConversation('c_old')).toMatchObject({ createdAt: 42, title: 'Old title', url: LINK, commandKey: 'R' }));

    fake.enqueue(answer('next'));
    await ask(c, 'again');
    const sent = turnRequests()[0]!;
    expect(sent.body.messages).toEqual([
      { role: 'user', content: [{ ...IMAGE_BLOCK, cache_control: { type: 'ephemeral' } }, { type: 'text', text: 'Summarize' }] },
      { role: 'assistant', content: 'sum' },
      { role: 'user', content: 'more' },
      { role: 'assistant', content: 'more sum' },
      { role: 'user', content: 'again' },
    ]);
    expect(sent.body.max_tokens).toBe(2500);
    expect(reads).toEqual([]);
    expect(fake.requests.filter((r) => r.body.max_tokens === 24)).toHaveLength(0);
  });
});

describe('Retry', () => {
  // The ways an answer can end that leave a card with Retry on it but no answer in the request history.
  const endings: { name: string; reply: () => FakeReply; error: string | null; card: string }[] = [
    {
      name: 'a stream failing part-way',
      reply: () => streamWithError(['Half an '], 'overloaded_error', 'Overloaded'),
      error: 'Overloaded (path: /v1/messages, type: overloaded_error)',
      card: 'Half an ',
    },
    {
      name: 'a connection lost part-way',
      reply: () => streamDropped(['Half an ']),
      error: 'No connection, or the service is unavailable.',
      card: 'Half an ',
    },
    {
      name: 'a stream closed before its end',
      reply: () => streamCutShort(['Half an ']),
      error: 'No connection, or the service is unavailable.',
      card: 'Half an ',
    },
    { name: 'an empty answer', reply: () => answer('  '), error: null, card: EMPTY_ANSWER_TEXT },
  ];
  const turnTexts = (c: SessionController) => c.getState().turns.map((t) => t.text);
  // Titles would take replies from the one queue of the fake in an order of their own.
  const makeUntitled = () => make({ title: async () => null });

  it.each(endings)('after $name on the first turn, sends the first request again as it was', async ({ reply, error, card }) => {
    const c = makeUntitled();
    c.startNewCapture(IMAGE);
    c.setLinkText(LINK);
    fake.enqueue(reply(), answer('Whole answer.'));
    c.pickOption('T', 'de', null);
    await idle(c);
    expect(c.getState().error).toBe(error);
    expect(turnTexts(c)).toEqual(['Translate → Deutsch', card]);
    expect(canRetry(c.getState())).toBe(true);

    c.regenerate();
    await idle(c);
    const [failed, repeated] = turnRequests();
    expect(repeated, 'Retry sent no request').toBeDefined();
    expect(repeated!.body.messages).toEqual(failed!.body.messages);
    expect(repeated!.body.system).toEqual(failed!.body.system);
    expect(repeated!.body.system).toEqual([
      { type: 'text', text: actionSystemPrompt(getAction('T')!.systemPrompt, 'English'), cache_control: { type: 'ephemeral' } },
    ]);
    // The capture, the link's text and the instruction of the chosen language, all again.
    const blocks = lastMessage(repeated!).content as { type: string; text?: string }[];
    expect(blocks[0]!.type).toBe('image');
    expect(blocks[1]!.text?.startsWith(LINK_PREFIX_WITH_IMAGE)).toBe(true);
    expect(blocks[2]!.text).toBe(getAction('T')!.buildPrompt({ id: 'de' }));
    expect(c.getState().error).toBeNull();
    expect(turnTexts(c)).toEqual(['Translate → Deutsch', 'Whole answer.']);
    expect(c.getState().requestHistory).toHaveLength(2);
  });

  it.each(endings)('after $name on a follow-up, asks the follow-up again, not the first question', async ({ reply, card }) => {
    const c = makeUntitled();
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('First answer.'));
    c.pickAction('V');
    await idle(c);
    fake.enqueue(reply(), answer('Second answer.'));
    await ask(c, 'And why?');
    expect(turnTexts(c)).toEqual(['Summarize', 'First answer.', 'And why?', card]);

    c.regenerate();
    await idle(c);
    const [first, failed, repeated] = turnRequests();
    expect(repeated, 'Retry sent no request').toBeDefined();
    expect(repeated!.body.messages).toEqual(failed!.body.messages);
    expect(repeated!.body.messages).toEqual([
      first!.body.messages && (first!.body.messages as unknown[])[0],
      { role: 'assistant', content: 'First answer.' },
      { role: 'user', content: 'And why?' },
    ]);
    expect(repeated!.body.system).toEqual([
      { type: 'text', text: generalSystemPrompt('English'), cache_control: { type: 'ephemeral' } },
    ]);
    expect(turnTexts(c)).toEqual(['Summarize', 'First answer.', 'And why?', 'Second answer.']);
  });

  it('after a first turn that was stopped part-way, repeats it from the start', async () => {
    const c = makeUntitled();
    c.startNewCapture(IMAGE);
    fake.enqueue(streamOf([{ type: 'text', pieces: ['part '] }], { hold: true }), answer('Full.'));
    c.pickAction('V');
    await vi.waitFor(() => expect(c.getState().turns[1]?.text).toBe('part '));
    c.cancelRunning();
    await idle(c);
    c.regenerate();
    await idle(c);
    const [stopped, repeated] = turnRequests();
    expect(repeated!.body.messages).toEqual(stopped!.body.messages);
    expect(turnTexts(c)).toEqual(['Summarize', 'Full.']);
  });

  it('repeats the first turn of a reopened session with its action', async () => {
    const c = makeUntitled();
    c.restoreSession({
      id: 'c_old',
      createdAt: 1,
      title: 'Old',
      image: IMAGE,
      url: null,
      thread: [
        { role: 'user', text: 'Summarize' },
        { role: 'assistant', text: 'sum' },
      ],
      commandKey: 'V',
    });
    fake.enqueue(answer('sum again'));
    c.regenerate();
    await idle(c);
    const repeated = turnRequests()[0]!;
    expect(repeated.body.messages).toEqual([
      { role: 'user', content: [{ ...IMAGE_BLOCK, cache_control: { type: 'ephemeral' } }, { type: 'text', text: 'Summarize' }] },
    ]);
    expect(repeated.body.system).toEqual([
      { type: 'text', text: actionSystemPrompt(getAction('V')!.systemPrompt, 'English'), cache_control: { type: 'ephemeral' } },
    ]);
    expect(turnTexts(c)).toEqual(['Summarize', 'sum again']);
  });

  it('is not offered where it would send nothing, and keeps the card when access is gone', async () => {
    const c = makeUntitled();
    c.setLinkText(LINK);
    fake.enqueue(answer(''));
    c.pickAction('V');
    await idle(c);
    expect(canRetry(c.getState())).toBe(true);

    // Without access the card stays, with the reason.
    access = { mode: 'none' };
    c.regenerate();
    expect(c.getState().error).toBe(NO_ACCESS_TEXT);
    expect(turnTexts(c)).toEqual(['Summarize', EMPTY_ANSWER_TEXT]);

    // A link-only first request whose link is gone has nothing to be built from.
    access = { mode: 'byok', apiKey: 'sk-test' };
    c.setLinkText('not a link');
    expect(canRetry(c.getState())).toBe(false);
    c.regenerate();
    expect(c.getState().busy).toBe(false);
    expect(turnRequests()).toHaveLength(1);
  });
});

describe('research', () => {
  it('shows the search, then appends the sources block', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(
      streamOf([
        { type: 'server_tool_use', id: 'srv_1', query: 'latest figures' },
        { type: 'web_search_tool_result', toolUseId: 'srv_1', results: [{ url: 'https://a.test/x', title: 'A' }] },
        { type: 'text', pieces: ['Report.'], citations: [{ url: 'https://a.test/x', title: 'Site A' }] },
      ]),
      jsonMessage(['T']),
    );
    const indicators: unknown[] = [];
    c.subscribe(() => indicators.push(c.getState().toolIndicator));
    c.pickAction('R');
    await idle(c);
    // The query itself arrives after the block starts, so the engine may report it empty.
    expect(indicators).toContainEqual(expect.objectContaining({ kind: 'web' }));
    expect(indicators.at(-1)).toBeNull();
    expect(c.getState().turns[1]!.text).toBe('Report.\n\n---\n\n**Sources**\n\n1. [Site A](https://a.test/x)');
    expect(c.getState().researchOn).toBe(true);
  });
});

describe('page fetches inside a turn', () => {
  it.each([
    { reason: 'channel stats', detail: '«channel stats»' },
    { reason: '', detail: '«stats.test/ch/x»' },
  ])('shows the fetch as $detail', async ({ reason, detail }) => {
    links.set('https://www.stats.test/ch/x', 'numbers');
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(
      streamOf([{ type: 'tool_use', id: 't1', name: 'fetch_url', input: reason ? { url: 'https://www.stats.test/ch/x', reason } : { url: 'https://www.stats.test/ch/x' } }]),
      answer('Done.'),
      jsonMessage(['T']),
    );
    const indicators: unknown[] = [];
    c.subscribe(() => indicators.push(c.getState().toolIndicator));
    await ask(c, 'how many?');
    expect(indicators).toContainEqual({ kind: 'fetch', detail });
    expect(c.getState().toolIndicator).toBeNull();
    // A fetched page is a source the answer does not name: the block lists it.
    expect(c.getState().turns[1]!.text).toBe('Done.\n\n---\n\n**Sources**\n\n1. [stats.test/ch/x](https://www.stats.test/ch/x)');
  });
});

describe('capture analysis', () => {
  const detection = (type: string, url: string) => jsonMessage([`TYPE: ${type}\nURL: ${url}`]);

  it('runs on a new capture when auto-detect is on and fills the link and suggestion', async () => {
    settings.autoDetectContent = true;
    const c = make();
    fake.enqueue(detection('Video', 'https://www.youtube.com/watch?v=abc'));
    c.startNewCapture(IMAGE);
    expect(c.getState().analysing).toBe(true);
    await vi.waitFor(() => expect(c.getState().analysing).toBe(false));
    expect(c.getState()).toMatchObject({ contentType: 'video', suggestedAction: 'V', linkText: 'https://www.youtube.com/watch?v=abc' });
  });

  it('never replaces a link typed before the result', async () => {
    settings.autoDetectContent = true;
    const c = make();
    fake.enqueue(detection('article', 'https://found.test/'));
    c.startNewCapture(IMAGE);
    c.setLinkText('https://typed.test/');
    await vi.waitFor(() => expect(c.getState().analysing).toBe(false));
    expect(c.getState()).toMatchObject({ linkText: 'https://typed.test/', contentType: 'article' });
  });

  it('with auto-detect off runs once on focus, even after a failure, which is only logged', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const c = make();
    c.startNewCapture(IMAGE);
    expect(fake.requests).toHaveLength(0);
    fake.enqueue(httpError(400, 'invalid_request_error', 'nope'));
    c.onLinkFieldFocus();
    await vi.waitFor(() => expect(c.getState().analysing).toBe(false));
    c.onLinkFieldFocus();
    expect(fake.requests).toHaveLength(1);
    expect(c.getState()).toMatchObject({ contentType: null, error: null, linkText: '' });
    expect(logged).toHaveBeenCalledWith('[Tolva] startAnalysis failed:', expect.objectContaining({ status: 400 }));
    logged.mockRestore();
  });

  it('logs nothing for an analysis cancelled by a new capture', async () => {
    settings.autoDetectContent = true;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.enqueue({ kind: 'silent' }, detection('code', 'NONE'));
    const c = make();
    c.startNewCapture(IMAGE);
    await vi.waitFor(() => expect(fake.requests).toHaveLength(1));
    c.startNewCapture('/9j/NEXT');
    await vi.waitFor(() => expect(c.getState().analysing).toBe(false));
    expect(c.getState().contentType).toBe('code');
    expect(logged.mock.calls.filter(([what]) => String(what).includes('startAnalysis'))).toEqual([]);
    logged.mockRestore();
  });

  it('sends nothing without an AI mode', () => {
    access = { mode: 'none' };
    settings.autoDetectContent = true;
    const c = make();
    c.startNewCapture(IMAGE);
    c.onLinkFieldFocus();
    expect(c.getState().analysing).toBe(false);
    expect(fake.requests).toHaveLength(0);
  });

  it('drops the result of an analysis cancelled by a new capture', async () => {
    settings.autoDetectContent = true;
    let resolveFirst: (d: { url: string | null; contentType: 'code' }) => void = () => undefined;
    let calls = 0;
    const c = make({
      detect: () => {
        calls += 1;
        return calls === 1 ? new Promise((r) => (resolveFirst = r)) : new Promise(() => undefined);
      },
    });
    c.startNewCapture(IMAGE);
    c.startNewCapture('/9j/SECOND');
    resolveFirst({ url: 'https://old.test/', contentType: 'code' });
    await new Promise((r) => setTimeout(r, 10));
    expect(c.getState()).toMatchObject({ analysing: true, linkText: '', contentType: null });
  });
});

describe('copying and links', () => {
  it('logs a failed copy of a finished answer and marks nothing', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.handle('copy_to_clipboard', () => {
      throw 'Clipboard unavailable';
    });
    const c = make({ title: async () => null });
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('Answer.'));
    c.pickAction('V');
    await idle(c);
    await vi.waitFor(() =>
      expect(logged).toHaveBeenCalledWith('[Tolva] copyToClipboard failed:', 'Clipboard unavailable'),
    );
    expect(shell.markCopied).not.toHaveBeenCalled();
    expect(c.getState().error).toBeNull();
    logged.mockRestore();
  });

  it('copies an answer and marks it copied only when the copy succeeds', async () => {
    const c = make();
    await expect(c.copyAnswer('text')).resolves.toBe(true);
    expect(bridge.callsTo('copy_to_clipboard')).toEqual([{ text: 'text' }]);
    expect(shell.markCopied).toHaveBeenCalledTimes(1);
    bridge.handle('copy_to_clipboard', () => {
      throw 'no clipboard';
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(c.copyAnswer('again')).resolves.toBe(false);
    expect(shell.markCopied).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith('[Tolva] copyAnswer failed:', 'no clipboard');
    logged.mockRestore();
  });

  it.each([
    { href: 'HTTPS://example.com/a', opened: true },
    { href: 'mailto:a@b.test', opened: true },
    { href: '//host.example/x', opened: false },
    { href: '#frag', opened: false },
  ])('opens $href in the browser: $opened', async ({ href, opened }) => {
    const c = make();
    document.body.innerHTML = `<a href="${href}"><span id="inner">x</span></a>`;
    const preventDefault = vi.fn();
    c.onConversationClick({ target: document.getElementById('inner'), preventDefault });
    await Promise.resolve();
    expect(preventDefault).toHaveBeenCalledTimes(opened ? 1 : 0);
    expect(bridge.callsTo('open_url')).toEqual(opened ? [{ url: href }] : []);
  });
});

describe('an answer that broke off or was stopped keeps its question with a Retry', () => {
  const turnTexts = (c: SessionController) => c.getState().turns.map((t) => t.text);
  /** Turns whose stream goes silent after 50 ms instead of a minute. */
  const makeImpatient = () =>
    make({
      runTurn: (input: ConversationTurnInput) =>
        runConversationTurn({ ...input, target: { ...input.target, streamIdleMs: 50 } }),
      title: async () => null,
    });

  const sse = (event: string, data: string) => `event: ${event}\ndata: ${data}\n\n`;
  /** The beginning of an answer, then an event cut inside its JSON, then the stream's end. */
  function damaged(pieces: string[]): FakeReply {
    const begun = streamOf([{ type: 'text', pieces }], { hold: true });
    if (begun.kind !== 'stream') throw new Error('unreachable');
    const text =
      begun.events.map((e) => sse(e.event, JSON.stringify(e.data))).join('') +
      sse('content_block_delta', '{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"cut') +
      sse('message_stop', '{"type":"message_stop"}');
    return { kind: 'raw-stream', text };
  }
  const stalled = (pieces: string[]): FakeReply => streamOf([{ type: 'text', pieces }], { hold: true });

  it.each([
    { name: 'a stream that stopped arriving', reply: stalled, error: STREAM_STALLED_MESSAGE },
    { name: 'a stream with a damaged event', reply: damaged, error: DAMAGED_ANSWER_MESSAGE },
  ])('$name', async ({ reply, error }) => {
    for (const partial of ['Half an ', '']) {
      fake.requests.length = 0;
      const c = makeImpatient();
      c.startNewCapture(IMAGE);
      fake.enqueue(reply(partial === '' ? [] : [partial]));
      c.pickAction('V');
      await idle(c);
      expect(c.getState().error).toBe(error);
      // The card stays with what arrived, even nothing, and the request is taken back.
      expect(c.getState().turns).toEqual([
        { role: 'user', text: 'Summarize' },
        { role: 'assistant', text: partial },
      ]);
      expect(c.getState().requestHistory).toEqual([]);
      expect(canRetry(c.getState())).toBe(true);

      fake.enqueue(answer('Whole.'));
      c.regenerate();
      await idle(c);
      const [broken, repeated] = turnRequests();
      expect(repeated!.body.messages).toEqual(broken!.body.messages);
      expect(turnTexts(c)).toEqual(['Summarize', 'Whole.']);
      expect(c.getState().error).toBeNull();
    }
  });

  it('a follow-up stopped before its first word', async () => {
    const c = make({ title: async () => null });
    c.startNewCapture(IMAGE);
    fake.enqueue(answer('First.'));
    c.pickAction('V');
    await idle(c);
    fake.enqueue(streamOf([], { hold: true }));
    c.setComposerText('And why?');
    c.submitComposer();
    await vi.waitFor(() => expect(turnRequests()).toHaveLength(2));
    c.cancelRunning();
    await idle(c);
    expect(c.getState().error).toBeNull();
    expect(c.getState().turns.slice(2)).toEqual([
      { role: 'user', text: 'And why?' },
      { role: 'assistant', text: '', stopped: true },
    ]);
    expect(c.getState().requestHistory).toHaveLength(2);

    fake.enqueue(answer('Because.'));
    c.regenerate();
    await idle(c);
    const [, stopped, repeated] = turnRequests();
    expect(repeated!.body.messages).toEqual(stopped!.body.messages);
    expect(turnTexts(c)).toEqual(['Summarize', 'First.', 'And why?', 'Because.']);
  });

  it('a stopped answer keeps its words and says it was stopped', async () => {
    const c = make();
    c.startNewCapture(IMAGE);
    fake.enqueue(streamOf([{ type: 'text', pieces: ['Some words'] }], { hold: true }), jsonMessage(['T']));
    c.pickAction('V');
    await vi.waitFor(() => expect(c.getState().turns[1]?.text).toBe('Some words'));
    c.cancelRunning();
    await idle(c);
    expect(c.getState().turns[1]).toEqual({ role: 'assistant', text: 'Some words', stopped: true });
    expect(canRetry(c.getState())).toBe(true);
  });

  it('a reopened conversation whose last answer was stopped before a word sends no empty message', async () => {
    const c = make();
    c.restoreSession({
      id: 'c_old',
      createdAt: 1,
      title: 'Old',
      image: IMAGE,
      url: null,
      thread: [
        { role: 'user', text: 'Summarize' },
        { role: 'assistant', text: 'sum' },
        { role: 'user', text: 'And why?' },
        { role: 'assistant', text: '' },
      ],
      commandKey: 'V',
    });
    expect(c.getState().requestHistory.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(canRetry(c.getState())).toBe(false);
  });
});
