// The main window's working state: the capture, the link, the conversation and what runs.

import type { MessageParam } from '@anthropic-ai/sdk/resources/messages';
import type { ActionKey } from '../actions';
import type { ContentType } from '../captureAnalysis';

export interface Turn {
  role: 'user' | 'assistant';
  text: string;
  /** An answer cut short by Stop or Escape (its card says so). */
  stopped?: boolean;
}

/** What one ask was given: the request, the user's turn as shown, the action behind it. */
export interface AskInput {
  requestText: string;
  shownText: string;
  actionPrompt: string | null;
  research: boolean;
}

/** The last request asked, kept so Retry can ask it again exactly as it was. */
export interface AskedTurn extends AskInput {
  /** Where its user turn stands in the turns. */
  turnAt: number;
  /** The request history's length before it was sent. */
  historyBefore: number;
}

export type ToolIndicator = { kind: 'web' | 'fetch'; detail: string } | null;

export interface SessionState {
  /** Base64 JPEG of the capture. */
  image: string | null;
  linkText: string;
  turns: readonly Turn[];
  /** What is sent to the AI service: user turns and final answers only. */
  requestHistory: readonly MessageParam[];
  composerText: string;
  busy: boolean;
  status: 'fetching-content' | null;
  toolIndicator: ToolIndicator;
  error: string | null;
  openQuestion: ActionKey | null;
  contentType: ContentType | null;
  suggestedAction: ActionKey | null;
  analysing: boolean;
  analysisDone: boolean;
  sessionId: string | null;
  createdAt: number | null;
  sessionAction: ActionKey | null;
  sessionTitle: string | null;
  titleRequested: boolean;
  linkAttached: boolean;
  researchOn: boolean;
  /** The host microphone is recording (the composer's voice button shows it). */
  recording: boolean;
  /** Counts the requests to put the caret at the end of the composer; the composer watches it. */
  composerFocusRequest: number;
  lastAsked: AskedTurn | null;
  /** The last save of this conversation to history failed; it is kept here until one succeeds. */
  historyUnsaved?: boolean;
}

export const INITIAL_STATE: SessionState = {
  image: null,
  linkText: '',
  turns: [],
  requestHistory: [],
  composerText: '',
  busy: false,
  status: null,
  toolIndicator: null,
  error: null,
  openQuestion: null,
  contentType: null,
  suggestedAction: null,
  analysing: false,
  analysisDone: false,
  sessionId: null,
  createdAt: null,
  sessionAction: null,
  sessionTitle: null,
  titleRequested: false,
  linkAttached: false,
  researchOn: false,
  recording: false,
  composerFocusRequest: 0,
  lastAsked: null,
  historyUnsaved: false,
};

/** Trimmed, non-empty and an http or https address. */
export function isValidLink(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === '') return false;
  try {
    const url = new URL(trimmed);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

/** What makes the action bar, conversation, composer and action keys exist. */
export function contentPresent(state: SessionState): boolean {
  return state.image !== null || isValidLink(state.linkText) || state.turns.length > 0;
}
