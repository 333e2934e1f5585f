// The session controller: the capture, link and conversation of the main window and every
// operation the capture and chat view calls on them. The work itself lives in its parts:
// the turn runner, history sync, capture analysis and the microphone.

import { canOpenUrl } from '../../account/openUrl';
import type { ActionKey } from '../actions';
import { actionDisplayLine, getAction, RESEARCH_KEY, type ActionSelection } from '../actions';
import { aiQuotaRefusal, describeError, isSessionExpired, type FailureOrigin } from '../errors';
import { createCaptureAnalysis } from './analysis';
import { clearedSession, freshCapture, restoredSession, type RestorableRecord } from './changes';
import type { SessionCore } from './core';
import { defaultDeps, type SessionDeps } from './deps';
import { createHistorySync } from './historySync';
import { createMicrophoneToggle } from './microphone';
import { retryPlan } from './retry';
import { contentPresent, INITIAL_STATE, type SessionState } from './state';
import { createTurnRunner, NO_ACCESS_TEXT } from './turnRunner';

export type { RestorableRecord } from './changes';
export { defaultDeps, type SessionDeps, type SessionShell } from './deps';
export { EMPTY_ANSWER_TEXT, NO_ACCESS_TEXT } from './turnRunner';
export { SAVE_FAILED_TEXT } from './historySync';

export const SESSION_EXPIRED_TEXT = 'Session expired — please sign in again.';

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
  /** The composer's button: sends its question, or stops the running turn (it is Stop then). */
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
  /** The unsaved-history notice's retry: saves the conversation to history again. */
  retryHistorySave(): void;
  /** Voice input registers its transcription here, so cancelling and replacing stop it. */
  setTranscriptionCanceller(canceller: AbortController | null): void;
  /** The composer's microphone button: starts a recording, or stops it and transcribes. */
  toggleMicrophone(): Promise<void>;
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
  let transcriptionCanceller: AbortController | null = null;

  function notify(): void {
    for (const listener of [...listeners]) listener();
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
      history.scheduleSave();
    }
    notify();
  }

  function reportError(failure: unknown, origin: FailureOrigin = { viaBackend: false }): void {
    // A refusal from Groq or Anthropic under the user's own key is about that key, not the account.
    // The SDK's message carries the request id, which may happen to contain "401"; a used-up
    // quota never ends the session.
    const expired = isSessionExpired(failure) && aiQuotaRefusal(failure) === null;
    if (origin.viaBackend && deps.access().mode === 'backend' && expired) {
      set({ error: SESSION_EXPIRED_TEXT });
      deps
        .clearSession()
        .catch((e: unknown) => console.error('[Tolva] clearSession failed:', e))
        .finally(() => deps.shell.refresh());
      return;
    }
    set({ error: describeError(failure, origin) });
  }

  const core: SessionCore = {
    deps,
    getState: () => state,
    set,
    setUnsaved(changes) {
      state = { ...state, ...changes };
      notify();
    },
    reportError,
    target: (access) => ({ access, anthropicBaseUrl: deps.anthropicBaseUrl() }),
  };
  const history = createHistorySync(core);
  const analysis = createCaptureAnalysis(core);
  const turns = createTurnRunner(core);

  /** Stops the running turn and transcription; what they still deliver stays. */
  function signalRunning(): void {
    turns.cancel();
    transcriptionCanceller?.abort();
  }

  /** Stops the running work and everything else on the way to another session. */
  function leaveSession(): void {
    turns.abandon();
    transcriptionCanceller?.abort();
    transcriptionCanceller = null;
    analysis.cancel();
  }

  function askAction(key: ActionKey, selection?: ActionSelection): void {
    const action = getAction(key);
    if (!action) return;
    const changes: Partial<SessionState> = { openQuestion: null };
    if (state.requestHistory.length === 0) changes.sessionAction = key;
    set(changes);
    void turns.ask({
      requestText: action.buildPrompt(selection),
      shownText: actionDisplayLine(key, selection),
      actionPrompt: action.systemPrompt,
      research: key === RESEARCH_KEY,
    });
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
      leaveSession();
      set(freshCapture(state, image));
      if (deps.settings().autoDetectContent === true) analysis.start(image);
    },

    clearCapture() {
      leaveSession();
      set(clearedSession(state));
    },

    restoreSession(record) {
      leaveSession();
      set(restoredSession(state, record));
    },

    setLinkText(text) {
      set({ linkText: text });
    },

    setComposerText(text) {
      set({ composerText: text });
    },

    onLinkFieldFocus() {
      if (state.image !== null && state.linkText.trim() === '') analysis.start(state.image);
    },

    pickAction(key) {
      const action = getAction(key);
      if (!action) return;
      if (action.options) {
        set({ openQuestion: state.openQuestion === key ? null : key });
        return;
      }
      askAction(key);
    },

    pickOption(key, choiceId, typed) {
      const selection: ActionSelection = {};
      if (choiceId !== null) selection.id = choiceId;
      if (typed !== null) selection.custom = typed;
      askAction(key, selection);
    },

    closePicker() {
      set({ openQuestion: null });
    },

    submitComposer() {
      if (state.busy) {
        signalRunning();
        return;
      }
      const text = state.composerText.trim();
      if (text === '') return;
      set({ composerText: '' });
      void turns.ask({ requestText: text, shownText: text, actionPrompt: null, research: false });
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
      void turns.ask(plan.input);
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
      history.scheduleSave();
    },

    retryHistorySave() {
      history.saveAgain();
    },

    setTranscriptionCanceller(canceller) {
      transcriptionCanceller = canceller;
    },

    toggleMicrophone,
  };
  return controller;
}
