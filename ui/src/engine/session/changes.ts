// The whole-session changes: a fresh capture, a reopened history record and a cleared
// window. Each starts from the initial state, so a new field is reset without being listed.

import type { ActionKey } from '../actions';
import { RESEARCH_KEY } from '../actions';
import { rebuildRequestHistory } from './firstMessage';
import { INITIAL_STATE, type SessionState, type Turn } from './state';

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

/** What outlives a session: the host microphone and the composer's focus requests. */
function carriedOver(state: SessionState): Pick<SessionState, 'recording' | 'composerFocusRequest'> {
  return { recording: state.recording, composerFocusRequest: state.composerFocusRequest };
}

export function clearedSession(state: SessionState): SessionState {
  return { ...INITIAL_STATE, ...carriedOver(state) };
}

export function freshCapture(state: SessionState, image: string): SessionState {
  return { ...clearedSession(state), image };
}

export function restoredSession(state: SessionState, record: RestorableRecord): SessionState {
  const turns = record.thread.map((t) => ({ role: t.role, text: t.text }));
  return {
    ...clearedSession(state),
    // A reopened capture is not analysed again.
    analysisDone: true,
    image: record.image,
    linkText: record.url ?? '',
    turns,
    sessionId: record.id,
    createdAt: record.createdAt,
    sessionAction: record.commandKey,
    sessionTitle: record.title === '' ? null : record.title,
    titleRequested: true,
    researchOn: record.commandKey === RESEARCH_KEY,
    linkAttached: record.url !== null && record.url !== '',
    requestHistory: rebuildRequestHistory(turns, record.image),
  };
}
