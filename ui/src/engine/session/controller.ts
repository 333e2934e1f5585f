// The session controller: the capture, link and conversation of the main window and every
// operation the capture and chat view calls on them.

import type { ContentBlockParam, MessageParam } from '@anthropic-ai/sdk/resources/messages';
import {
  resolveAnthropicAccess,
  resolveGroqAccess,
  resolveSupadataAccess,
  type ServiceAccess,
} from '../../account/access';
import { readSettings, type SettingsRecord } from '../../account/settings';
import { clearSession } from '../../account/session';
import { canOpenUrl, openUrl } from '../../account/openUrl';
import { config, invoke } from '../../bridge';
import { saveConversation, newConversationId, deriveTitle } from '../../history';
import type { ConversationInput } from '../../history';
import { readLink } from '../../sources/readLink';
import { isYouTubeAddress } from '../../sources/youtube';
import { createRecorderClient, transcribeAudio } from '../../voice';
import type { ActionSelection, ActionKey } from '../actions';
import { getAction, RESEARCH_KEY } from '../actions';
import type { ClientTarget } from '../anthropicClient';
import { detectContent, type ContentType, type Detection } from '../captureAnalysis';
import { runConversationTurn, shortForm, type ConversationTurnInput, type Source } from '../conversationTurn';
import { describeError, isCancellation, isSessionExpired, type FailureOrigin } from '../errors';
import { actionSystemPrompt, generalSystemPrompt } from '../systemPrompts';
import { generateTitle, type TitleInput } from '../titles';
import {
  imageBlock,
  linkFailureBlock,
  linkTextBlock,
  rebuildRequestHistory,
  withSourcesBlock,
} from './firstMessage';
import { createDeltaCoalescer, nextFrame, type FrameScheduler } from './deltaCoalescer';
import { createMicrophoneToggle, focusComposerField, type MicrophoneDeps } from './microphone';
import { retryPlan } from './retry';
import {
  contentPresent,
  INITIAL_STATE,
  isValidLink,
  RESET_SESSION,
  type AskInput,
  type SessionState,
  type Turn,
} from './state';

export const NO_ACCESS_TEXT = 'Sign in or add your Anthropic key in Settings.';
export const SESSION_EXPIRED_TEXT = 'Session expired — please sign in again.';
export const EMPTY_ANSWER_TEXT = 'Empty response — try again.';

const SUGGESTIONS: Readonly<Record<ContentType, ActionKey | null>> = {
  code: 'V',
  article: 'V',
  video: 'V',
  chat: 'Q',
  chart: 'M',
  link: null,
  other: null,
};

/** The shell's operations the controller calls. */
export interface SessionShell {
  refresh(): void;
  markCopied(): void;
}

/** Everything outside the controller; each defaults to the real one. */
export interface SessionDeps extends MicrophoneDeps {
  shell: SessionShell;
  access: () => ServiceAccess;
  /** How video transcripts are read; a transcript read through the backend can find the session expired. */
  supadataAccess: () => ServiceAccess;
  anthropicBaseUrl: () => string;
  settings: () => SettingsRecord;
  readLink: (url: string, signal: AbortSignal, options?: { publicOnly: boolean }) => Promise<string>;
  runTurn: (input: ConversationTurnInput) => Promise<string>;
  detect: (image: string, signal: AbortSignal, target: ClientTarget) => Promise<Detection>;
  title: (input: TitleInput) => Promise<string | null>;
  save: (conversation: ConversationInput) => Promise<void>;
  newId: () => string;
  /** Paces streamed text to the display's frames. */
  nextFrame: FrameScheduler;
  now: () => number;
  clearSession: () => Promise<void>;
  copyText: (text: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
}

export interface SessionKeyState {
  contentPresent: boolean;
  pickerOpen: boolean;
  busy: boolean;
}

/** A click in the conversation, as much of it as link handling needs. */
export interface ConversationClick {
  target: EventTarget | null;
  preventDefault(): void;
}

export interface SessionController {
  getState(): SessionState;
  subscribe(listener: () => void): () => void;

  startNewCapture(image: string | null | undefined): void;
  restoreSession(record: RestorableRecord): void;
  clearCapture(): void;
  setLinkText(text: string): void;
  setComposerText(text: string): void;
  onLinkFieldFocus(): void;
  pickAction(key: ActionKey): void;
  pickOption(key: ActionKey, choiceId: string | null, typed: string | null): void;
  closePicker(): void;
  submitComposer(): void;
  regenerate(): void;
  cancelRunning(): void;
  /** Resolves with whether the answer is on the clipboard. */
  copyAnswer(text: string): Promise<boolean>;
  onConversationClick(click: ConversationClick): void;
  /** Shows a failure; without an origin it is never taken for an expired session. */
  reportError(failure: unknown, origin?: FailureOrigin): void;
  keyState(): SessionKeyState;
  /** The AI mode may have changed (sign-in, settings closed): saves again when due. */
  onAccessChanged(): void;
  /** Voice input registers its transcription here, so cancelling and replacing stop it. */
  setTranscriptionCanceller(canceller: AbortController | null): void;
  /** The composer's microphone button: starts a recording, or stops it and transcribes. */
  toggleMicrophone(): Promise<void>;
}

/** The fields of a history record that reopening reads. */
export interface RestorableRecord {
  id: string;
  createdAt: number;
  title: string;
  image: string | null;
  url: string | null;
  thread: readonly Turn[];
  commandKey: ActionKey | null;
}

const NO_SHELL: SessionShell = { refresh: () => undefined, markCopied: () => undefined };

export function defaultDeps(shell: SessionShell = NO_SHELL): SessionDeps {
  return {
    shell,
    access: resolveAnthropicAccess,
    supadataAccess: resolveSupadataAccess,
    anthropicBaseUrl: () => config().anthropicBaseUrl,
    settings: readSettings,
    readLink: (url, signal, options) => readLink(url, { ...options, signal }),
    runTurn: runConversationTurn,
    detect: detectContent,
    title: generateTitle,
    save: saveConversation,
    newId: () => newConversationId(),
    nextFrame,
    now: Date.now,
    clearSession,
    copyText: async (text) => {
      await invoke('copy_to_clipboard', { text });
    },
    openUrl,
    recorder: createRecorderClient(),
    transcribe: (wav, signal) => transcribeAudio(wav, signal),
    groqAccess: resolveGroqAccess,
    focusComposer: focusComposerField,
  };
}

function linkAddress(target: EventTarget | null): string | null {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return null;
  const anchor = target.closest('a');
  const href = anchor?.getAttribute('href') ?? null;
  return href !== null && canOpenUrl(href) ? href : null;
}

export function createSessionController(overrides: Partial<SessionDeps> = {}): SessionController {
  const deps: SessionDeps = { ...defaultDeps(overrides.shell), ...overrides };
  let state: SessionState = INITIAL_STATE;
  const listeners = new Set<() => void>();
  // The running turn's canceller; replaced or forgotten, its late results are dropped.
  let turnCanceller: AbortController | null = null;
  let analysisCanceller: AbortController | null = null;
  let transcriptionCanceller: AbortController | null = null;
  let saveScheduled = false;

  function target(access: ServiceAccess): ClientTarget {
    return { access, anthropicBaseUrl: deps.anthropicBaseUrl() };
  }

  function set(changes: Partial<SessionState>): void {
    const before = state;
    state = { ...state, ...changes };
    if (
      before.busy !== state.busy ||
      before.turns !== state.turns ||
      before.image !== state.image ||
      before.linkText !== state.linkText
    ) {
      scheduleSave();
    }
    for (const listener of [...listeners]) listener();
  }

  // ---- saving to history ----

  function scheduleSave(): void {
    if (saveScheduled) return;
    saveScheduled = true;
    queueMicrotask(() => {
      saveScheduled = false;
      saveNow();
    });
  }

  function recordOf(s: SessionState, id: string, createdAt: number): ConversationInput {
    const trimmedLink = s.linkText.trim();
    return {
      id,
      createdAt,
      title: s.sessionTitle ?? deriveTitle(s.turns, s.sessionAction),
      image: s.image,
      url: trimmedLink === '' ? null : trimmedLink,
      thread: s.turns.map((t) => ({ role: t.role, text: t.text })),
      commandKey: s.sessionAction,
    };
  }

  function store(record: ConversationInput): void {
    deps.save(record).catch((e: unknown) => console.error('[Tolva] saveConversation failed:', e));
  }

  function saveNow(): void {
    if (state.busy) return;
    const firstAnswer = state.turns.find((t) => t.role === 'assistant' && t.text.trim() !== '');
    if (!firstAnswer) return;
    if (state.sessionId === null || state.createdAt === null) {
      // Set without notifying a save again.
      state = { ...state, sessionId: deps.newId(), createdAt: deps.now() };
      for (const listener of [...listeners]) listener();
    }
    const id = state.sessionId!;
    const createdAt = state.createdAt!;
    store(recordOf(state, id, createdAt));

    if (state.titleRequested) return;
    const access = deps.access();
    if (access.mode === 'none') return;
    state = { ...state, titleRequested: true };
    const firstUser = state.turns.find((t) => t.role === 'user' && t.text.trim() !== '');
    deps
      .title({
        firstUser: firstUser?.text ?? '',
        firstAssistant: firstAnswer.text,
        signal: new AbortController().signal,
        target: target(access),
      })
      .then((title) => {
        if (title === null || state.sessionId !== id) return;
        set({ sessionTitle: title });
        store(recordOf(state, id, createdAt));
      })
      .catch((e: unknown) => console.error('[Tolva] generateTitle failed:', e));
  }

  // ---- capture analysis ----

  function cancelAnalysis(): void {
    analysisCanceller?.abort();
    analysisCanceller = null;
  }

  function startAnalysis(image: string): void {
    if (state.analysisDone) return;
    const access = deps.access();
    if (access.mode === 'none') return;
    cancelAnalysis();
    const canceller = new AbortController();
    analysisCanceller = canceller;
    set({ analysisDone: true, analysing: true });
    deps
      .detect(image, canceller.signal, target(access))
      .then((found) => {
        if (canceller.signal.aborted) return;
        const changes: Partial<SessionState> = {
          contentType: found.contentType,
          suggestedAction: SUGGESTIONS[found.contentType],
        };
        if (found.url !== null && state.linkText.trim() === '') changes.linkText = found.url;
        set(changes);
      })
      .catch((e: unknown) => {
        if (!canceller.signal.aborted && !isCancellation(e)) console.error('[Tolva] startAnalysis failed:', e);
      })
      .finally(() => {
        if (canceller.signal.aborted) return;
        analysisCanceller = null;
        set({ analysing: false });
      });
  }

  // ---- running work ----

  function signalRunning(): void {
    turnCanceller?.abort();
    transcriptionCanceller?.abort();
  }

  /** Stops the running turn and drops whatever it still delivers. */
  function abandonRunning(): void {
    signalRunning();
    turnCanceller = null;
    transcriptionCanceller = null;
  }

  function reportError(failure: unknown, origin: FailureOrigin = { viaBackend: false }): void {
    // A refusal from Groq or Anthropic under the user's own key is about that key, not the account.
    if (origin.viaBackend && deps.access().mode === 'backend' && isSessionExpired(failure)) {
      set({ error: SESSION_EXPIRED_TEXT });
      deps
        .clearSession()
        .catch((e: unknown) => console.error('[Tolva] clearSession failed:', e))
        .finally(() => deps.shell.refresh());
      return;
    }
    set({ error: describeError(failure) });
  }

  function replaceLastTurn(turns: readonly Turn[], text: string): Turn[] {
    return [...turns.slice(0, -1), { role: 'assistant', text }];
  }

  async function ask(input: AskInput): Promise<void> {
    const hasContent =
      state.image !== null || isValidLink(state.linkText) || state.requestHistory.length > 0;
    if (!hasContent || state.busy || input.requestText.trim() === '') return;
    if (input.research) set({ researchOn: true });
    const webSearch = state.researchOn;
    const settings = deps.settings();
    const access = deps.access();
    if (access.mode === 'none') {
      set({ error: NO_ACCESS_TEXT });
      return;
    }

    const canceller = new AbortController();
    turnCanceller = canceller;
    const current = (): boolean => turnCanceller === canceller;
    const rollbackTo = state.requestHistory.length;
    const firstRequest = rollbackTo === 0;
    const turnOrigin: FailureOrigin = { viaBackend: access.mode === 'backend' };
    set({
      busy: true,
      error: null,
      toolIndicator: null,
      openQuestion: null,
      turns: [...state.turns, { role: 'user', text: input.shownText }],
      lastAsked: { ...input, turnAt: state.turns.length, historyBefore: rollbackTo },
    });

    const systemPrompt =
      firstRequest && input.actionPrompt !== null
        ? actionSystemPrompt(input.actionPrompt, settings.language)
        : generalSystemPrompt(settings.language);

    // A roll-back of the first message also takes back the link's text it carried.
    const rollback = (): Partial<SessionState> => ({
      requestHistory: state.requestHistory.slice(0, rollbackTo),
      ...(firstRequest ? { linkAttached: false } : {}),
    });
    const cancelled = (failure: unknown): boolean => canceller.signal.aborted || isCancellation(failure);
    const finish = (changes: Partial<SessionState>): void => {
      turnCanceller = null;
      set({ ...changes, busy: false, status: null, toolIndicator: null });
    };

    let message: MessageParam;
    if (firstRequest) {
      const blocks: ContentBlockParam[] = [];
      if (state.image !== null) blocks.push(imageBlock(state.image));
      const link = state.linkText.trim();
      if (link !== '' && !state.linkAttached) {
        set({ status: 'fetching-content' });
        try {
          const text = await deps.readLink(link, canceller.signal);
          if (!current()) return;
          if (canceller.signal.aborted) throw new Error('Request cancelled');
          blocks.push(linkTextBlock(text, state.image !== null));
          set({ linkAttached: true });
        } catch (failure) {
          if (!current()) return;
          if (cancelled(failure)) {
            finish(rollback());
            return;
          }
          if (state.image === null) {
            finish({ turns: state.turns.slice(0, -1), ...rollback() });
            reportError(failure, linkOrigin(link));
            return;
          }
          blocks.push(linkFailureBlock(link, describeError(failure)));
        }
      }
      blocks.push({ type: 'text', text: input.requestText });
      message = { role: 'user', content: blocks };
    } else {
      message = { role: 'user', content: input.requestText };
    }

    let sources: Source[] = [];
    set({
      requestHistory: [...state.requestHistory, message],
      turns: [...state.turns, { role: 'assistant', text: '' }],
    });
    const streamed = createDeltaCoalescer(deps.nextFrame, (soFar) => {
      if (current()) set({ status: null, turns: replaceLastTurn(state.turns, soFar) });
    });

    try {
      const answer = await deps.runTurn({
        messages: state.requestHistory,
        systemPrompt,
        model: settings.defaultModel,
        signal: canceller.signal,
        webSearch,
        readLink: deps.readLink,
        target: target(access),
        onSearch: (query) => {
          if (current()) set({ toolIndicator: { kind: 'web', detail: query ? `«${query}»` : '' } });
        },
        onFetch: (url, reason) => {
          if (!current()) return;
          const detail = reason || (url ? shortForm(url) : '');
          set({ toolIndicator: { kind: 'fetch', detail: detail ? `«${detail}»` : '' } });
        },
        onSources: (found) => {
          if (!current()) return;
          sources = found;
          set({ toolIndicator: null });
        },
        onDelta: (_piece, soFar) => {
          if (current()) streamed.push(soFar);
        },
      });
      streamed.drop();
      if (!current()) return;
      if (canceller.signal.aborted) throw new Error('Request cancelled');
      const text = withSourcesBlock(answer, sources);
      if (text.trim() === '') {
        finish({ ...rollback(), turns: replaceLastTurn(state.turns, EMPTY_ANSWER_TEXT) });
        return;
      }
      finish({
        requestHistory: [...state.requestHistory, { role: 'assistant', content: text }],
        turns: replaceLastTurn(state.turns, text),
      });
      deps
        .copyText(text)
        .then(() => deps.shell.markCopied())
        .catch((e: unknown) => console.error('[Tolva] copyToClipboard failed:', e));
    } catch (failure) {
      streamed.flush();
      if (!current()) return;
      const last = state.turns[state.turns.length - 1];
      const partial = last?.role === 'assistant' ? last.text : '';
      const turns = partial === '' ? state.turns.slice(0, -1) : state.turns;
      if (cancelled(failure)) {
        if (partial !== '') {
          finish({ turns, requestHistory: [...state.requestHistory, { role: 'assistant', content: partial }] });
        } else {
          finish({ turns, ...rollback() });
        }
        return;
      }
      finish({ turns, ...rollback() });
      reportError(failure, turnOrigin);
    }
  }

  /** A link's failure comes from the backend only for a video transcript read through it. */
  function linkOrigin(link: string): FailureOrigin {
    return { viaBackend: isYouTubeAddress(link) && deps.supadataAccess().mode === 'backend' };
  }

  function askAction(key: ActionKey, requestText: string, shownText: string): void {
    const action = getAction(key);
    if (!action) return;
    const changes: Partial<SessionState> = { openQuestion: null };
    if (state.requestHistory.length === 0) changes.sessionAction = key;
    set(changes);
    void ask({ requestText, shownText, actionPrompt: action.systemPrompt, research: key === RESEARCH_KEY });
  }

  const toggleMicrophone = createMicrophoneToggle(
    {
      getState: () => state,
      set,
      reportError,
      transcriptionCanceller: () => transcriptionCanceller,
      setTranscriptionCanceller: (canceller) => {
        transcriptionCanceller = canceller;
      },
    },
    deps,
  );

  const controller: SessionController = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    startNewCapture(image) {
      if (typeof image !== 'string' || image === '') return;
      abandonRunning();
      cancelAnalysis();
      set({
        ...RESET_SESSION,
        busy: false,
        status: null,
        image,
        linkText: '',
        contentType: null,
        suggestedAction: null,
        analysing: false,
        analysisDone: false,
      });
      if (deps.settings().autoDetectContent === true) startAnalysis(image);
    },

    clearCapture() {
      abandonRunning();
      cancelAnalysis();
      set({
        ...RESET_SESSION,
        busy: false,
        status: null,
        analysing: false,
        analysisDone: false,
        image: null,
        linkText: '',
        contentType: null,
        suggestedAction: null,
      });
    },

    restoreSession(record) {
      abandonRunning();
      cancelAnalysis();
      const turns = record.thread.map((t) => ({ role: t.role, text: t.text }));
      set({
        busy: false,
        status: null,
        analysing: false,
        analysisDone: true,
        contentType: null,
        suggestedAction: null,
        error: null,
        toolIndicator: null,
        composerText: '',
        openQuestion: null,
        image: record.image,
        linkText: record.url ?? '',
        turns,
        sessionId: record.id,
        createdAt: record.createdAt,
        sessionAction: record.commandKey,
        sessionTitle: record.title === '' ? null : record.title,
        titleRequested: true,
        researchOn: record.commandKey === RESEARCH_KEY,
        lastAsked: null,
        linkAttached: record.url !== null && record.url !== '',
        requestHistory: rebuildRequestHistory(turns, record.image),
      });
    },

    setLinkText(text) {
      set({ linkText: text });
    },

    setComposerText(text) {
      set({ composerText: text });
    },

    onLinkFieldFocus() {
      if (state.image !== null && state.linkText.trim() === '') startAnalysis(state.image);
    },

    pickAction(key) {
      const action = getAction(key);
      if (!action) return;
      if (action.options) {
        set({ openQuestion: state.openQuestion === key ? null : key });
        return;
      }
      askAction(key, action.buildPrompt(), action.label);
    },

    pickOption(key, choiceId, typed) {
      const action = getAction(key);
      if (!action) return;
      const selection: ActionSelection = {};
      if (choiceId !== null) selection.id = choiceId;
      if (typed !== null) selection.custom = typed;
      const chosen = choiceId !== null ? action.options?.choices.find((c) => c.id === choiceId) : undefined;
      const answer = choiceId !== null ? (chosen?.label ?? action.label) : (typed ?? action.label);
      askAction(key, action.buildPrompt(selection), `${action.label} → ${answer}`);
    },

    closePicker() {
      set({ openQuestion: null });
    },

    submitComposer() {
      const text = state.composerText.trim();
      if (text === '') return;
      set({ composerText: '' });
      void ask({ requestText: text, shownText: text, actionPrompt: null, research: false });
    },

    regenerate() {
      const plan = retryPlan(state);
      if (plan === null) return;
      if (deps.access().mode === 'none') {
        // Keep the turn and its card: the user can retry once access is back.
        set({ error: NO_ACCESS_TEXT });
        return;
      }
      const first = plan.requestHistory.length === 0;
      // Asking the first message again builds it anew, with the link's text again.
      set({ turns: plan.turns, requestHistory: plan.requestHistory, ...(first ? { linkAttached: false } : {}) });
      void ask(plan.input);
    },

    cancelRunning() {
      signalRunning();
    },

    async copyAnswer(text) {
      try {
        await deps.copyText(text);
      } catch (e) {
        // A failed copy changes nothing.
        console.error('[Tolva] copyAnswer failed:', e);
        return false;
      }
      deps.shell.markCopied();
      return true;
    },

    onConversationClick(click) {
      const address = linkAddress(click.target);
      if (address === null) return;
      click.preventDefault();
      deps.openUrl(address).catch((e: unknown) => console.error('[Tolva] openUrl failed:', e));
    },

    reportError,

    keyState: () => ({
      contentPresent: contentPresent(state),
      pickerOpen: state.openQuestion !== null,
      busy: state.busy,
    }),

    onAccessChanged() {
      scheduleSave();
    },

    setTranscriptionCanceller(canceller) {
      transcriptionCanceller = canceller;
    },

    toggleMicrophone,
  };
  return controller;
}
