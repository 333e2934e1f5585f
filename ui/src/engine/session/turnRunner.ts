// The turn runner: sends one request with the conversation so far, streams the answer into
// the last turn, and on a cancel or a failure leaves the conversation as it stood.

import type { ContentBlockParam, MessageParam } from '@anthropic-ai/sdk/resources/messages';
import { isYouTubeAddress } from '../../sources/youtube';
import { shortForm, type Source } from '../conversationTurn';
import { DamagedAnswer, describeError, isCancellation, isStreamStalled, type FailureOrigin } from '../errors';
import { actionSystemPrompt, generalSystemPrompt } from '../systemPrompts';
import type { SessionCore } from './core';
import { createDeltaCoalescer } from './deltaCoalescer';
import { imageBlock, linkFailureBlock, linkTextBlock, withSourcesBlock } from './firstMessage';
import { isValidLink, type AskInput, type SessionState, type Turn } from './state';

export const NO_ACCESS_TEXT = 'Sign in or add your Anthropic key in Settings.';
export const EMPTY_ANSWER_TEXT = 'Empty response — try again.';

export interface TurnRunner {
  ask(input: AskInput): Promise<void>;
  /** Asks the running turn to stop; what it has streamed so far stays. */
  cancel(): void;
  /** Stops the running turn and drops whatever it still delivers. */
  abandon(): void;
}

function replaceLastTurn(turns: readonly Turn[], text: string): Turn[] {
  return [...turns.slice(0, -1), { role: 'assistant', text }];
}

/** The answer card stays after a stream that broke off, even before its first word, for its Retry. */
function brokeOff(failure: unknown): boolean {
  return isStreamStalled(failure) || failure instanceof DamagedAnswer;
}

const STOPPED_ANSWER: Turn = { role: 'assistant', text: '', stopped: true };

export function createTurnRunner(core: SessionCore): TurnRunner {
  const { deps, set } = core;
  const state = (): SessionState => core.getState();
  // The running turn's canceller; replaced or forgotten, its late results are dropped.
  let turnCanceller: AbortController | null = null;

  /** A link's failure comes from the backend only for a video transcript read through it. */
  function linkOrigin(link: string): FailureOrigin {
    return { viaBackend: isYouTubeAddress(link) && deps.supadataAccess().mode === 'backend' };
  }

  async function ask(input: AskInput): Promise<void> {
    const hasContent =
      state().image !== null || isValidLink(state().linkText) || state().requestHistory.length > 0;
    if (!hasContent || state().busy || input.requestText.trim() === '') return;
    if (input.research) set({ researchOn: true });
    const webSearch = state().researchOn;
    const settings = deps.settings();
    const access = deps.access();
    if (access.mode === 'none') {
      set({ error: NO_ACCESS_TEXT });
      return;
    }

    const canceller = new AbortController();
    turnCanceller = canceller;
    const current = (): boolean => turnCanceller === canceller;
    const rollbackTo = state().requestHistory.length;
    const firstRequest = rollbackTo === 0;
    const turnOrigin: FailureOrigin = { viaBackend: access.mode === 'backend' };
    set({
      busy: true,
      error: null,
      toolIndicator: null,
      openQuestion: null,
      turns: [...state().turns, { role: 'user', text: input.shownText }],
      lastAsked: { ...input, turnAt: state().turns.length, historyBefore: rollbackTo },
    });

    const systemPrompt =
      firstRequest && input.actionPrompt !== null
        ? actionSystemPrompt(input.actionPrompt, settings.language)
        : generalSystemPrompt(settings.language);

    // A roll-back of the first message also takes back the link's text it carried.
    const rollback = (): Partial<SessionState> => ({
      requestHistory: state().requestHistory.slice(0, rollbackTo),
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
      const image = state().image;
      if (image !== null) blocks.push(imageBlock(image));
      const link = state().linkText.trim();
      if (link !== '' && !state().linkAttached) {
        set({ status: 'fetching-content' });
        try {
          const text = await deps.readLink(link, canceller.signal);
          if (!current()) return;
          if (canceller.signal.aborted) throw new Error('Request cancelled');
          blocks.push(linkTextBlock(text, state().image !== null));
          set({ linkAttached: true });
        } catch (failure) {
          if (!current()) return;
          if (cancelled(failure)) {
            finish({ turns: [...state().turns, STOPPED_ANSWER], ...rollback() });
            return;
          }
          if (state().image === null) {
            finish({ turns: state().turns.slice(0, -1), ...rollback() });
            core.reportError(failure, linkOrigin(link));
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
      requestHistory: [...state().requestHistory, message],
      turns: [...state().turns, { role: 'assistant', text: '' }],
    });
    const streamed = createDeltaCoalescer(deps.nextFrame, (soFar) => {
      if (current()) set({ status: null, turns: replaceLastTurn(state().turns, soFar) });
    });

    try {
      const answer = await deps.runTurn({
        messages: state().requestHistory,
        systemPrompt,
        model: settings.defaultModel,
        signal: canceller.signal,
        webSearch,
        readLink: deps.readLink,
        target: core.target(access),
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
        finish({ ...rollback(), turns: replaceLastTurn(state().turns, EMPTY_ANSWER_TEXT) });
        return;
      }
      finish({
        requestHistory: [...state().requestHistory, { role: 'assistant', content: text }],
        turns: replaceLastTurn(state().turns, text),
      });
      deps
        .copyText(text)
        .then(() => deps.shell.markCopied())
        .catch((e: unknown) => console.error('[Tolva] copyToClipboard failed:', e));
    } catch (failure) {
      streamed.flush();
      if (!current()) return;
      const last = state().turns[state().turns.length - 1];
      const partial = last?.role === 'assistant' ? last.text : '';
      if (cancelled(failure)) {
        const turns = [...state().turns.slice(0, -1), { ...STOPPED_ANSWER, text: partial }];
        if (partial !== '') {
          finish({ turns, requestHistory: [...state().requestHistory, { role: 'assistant', content: partial }] });
        } else {
          finish({ turns, ...rollback() });
        }
        return;
      }
      const turns = partial === '' && !brokeOff(failure) ? state().turns.slice(0, -1) : state().turns;
      finish({ turns, ...rollback() });
      core.reportError(failure, turnOrigin);
    }
  }

  return {
    ask,
    cancel() {
      turnCanceller?.abort();
    },
    abandon() {
      turnCanceller?.abort();
      turnCanceller = null;
    },
  };
}
