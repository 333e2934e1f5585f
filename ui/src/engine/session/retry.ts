// What Retry asks again: the user turn shown above the last answer card, with what it was
// asked with (its instruction, the action behind it, the capture and the link of a first
// request), from where the conversation stood before it.

import type { MessageParam } from '@anthropic-ai/sdk/resources/messages';
import { getAction } from '../actions';
import { messageText } from './firstMessage';
import { isValidLink, type AskInput, type SessionState, type Turn } from './state';

export interface RetryPlan {
  input: AskInput;
  /** The conversation to ask from: everything before the repeated user turn. */
  turns: readonly Turn[];
  requestHistory: readonly MessageParam[];
}

/** The turn as it was last asked in this session, if that is the one above the card. */
function fromLastAsked(state: SessionState, userAt: number): RetryPlan | null {
  const asked = state.lastAsked;
  if (asked === null || asked.turnAt !== userAt || state.turns[userAt]?.text !== asked.shownText) return null;
  // A failed or empty answer was rolled back; an answer (whole or stopped part-way) follows it.
  const length = state.requestHistory.length;
  if (length !== asked.historyBefore && length !== asked.historyBefore + 2) return null;
  const { requestText, shownText, actionPrompt, research } = asked;
  return {
    input: { requestText, shownText, actionPrompt, research },
    turns: state.turns.slice(0, userAt),
    requestHistory: state.requestHistory.slice(0, asked.historyBefore),
  };
}

/** A reopened conversation: its request history mirrors the turns, ending with the answer. */
function fromRequestHistory(state: SessionState, userAt: number): RetryPlan | null {
  // A reopened answer stopped before its first word left no request to repeat.
  if (state.turns[userAt + 1]!.text === '') return null;
  const history = state.requestHistory;
  const at = history.length - 2;
  if (at < 0 || history[at]!.role !== 'user' || history[at + 1]!.role !== 'assistant') return null;
  const action = at === 0 && state.sessionAction !== null ? getAction(state.sessionAction) : undefined;
  return {
    input: {
      requestText: messageText(history[at]!),
      shownText: state.turns[userAt]!.text,
      actionPrompt: action?.systemPrompt ?? null,
      research: false,
    },
    turns: state.turns.slice(0, userAt),
    requestHistory: history.slice(0, at),
  };
}

/** What a click on Retry asks, or null when Retry would have nothing to send. */
export function retryPlan(state: SessionState): RetryPlan | null {
  if (state.busy) return null;
  const lastAt = state.turns.length - 1;
  if (lastAt < 1 || state.turns[lastAt]!.role !== 'assistant' || state.turns[lastAt - 1]!.role !== 'user') return null;
  const plan = fromLastAsked(state, lastAt - 1) ?? fromRequestHistory(state, lastAt - 1);
  if (plan === null) return null;
  // A first request is built from the capture or the link; without either it cannot be sent.
  if (plan.requestHistory.length === 0 && state.image === null && !isValidLink(state.linkText)) return null;
  return plan;
}

/** Retry is offered only where it sends something. */
export function canRetry(state: SessionState): boolean {
  return retryPlan(state) !== null;
}
