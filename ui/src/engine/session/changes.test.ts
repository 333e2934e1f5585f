import { describe, expect, it } from 'vitest';
import { clearedSession, freshCapture, restoredSession, type RestorableRecord } from './changes';
import { INITIAL_STATE, type SessionState } from './state';

/** A session in the middle of everything: no field holds its initial value. */
const BUSY_SESSION: SessionState = {
  image: '/9j/OLD',
  linkText: 'https://old.example',
  turns: [{ role: 'user', text: 'Old question' }],
  requestHistory: [{ role: 'user', content: 'Old question' }],
  composerText: 'typed',
  busy: true,
  status: 'fetching-content',
  toolIndicator: { kind: 'web', detail: '«q»' },
  error: 'Old failure',
  openQuestion: 'T',
  contentType: 'code',
  suggestedAction: 'V',
  analysing: true,
  analysisDone: true,
  sessionId: 'c_old',
  createdAt: 5,
  sessionAction: 'R',
  sessionTitle: 'Old title',
  titleRequested: true,
  linkAttached: true,
  researchOn: true,
  recording: true,
  composerFocusRequest: 7,
  lastAsked: { requestText: 'q', shownText: 'q', actionPrompt: null, research: false, turnAt: 0, historyBefore: 0 },
};

const RECORD: RestorableRecord = {
  id: 'c_saved',
  createdAt: 42,
  title: '',
  image: null,
  url: 'https://saved.example',
  thread: [
    { role: 'user', text: 'Saved question' },
    { role: 'assistant', text: 'Saved answer' },
  ],
  commandKey: 'S',
};

// The microphone keeps recording and the composer keeps its count across sessions; every
// other field comes back to its initial value unless the change sets it.
const CARRIED = { recording: true, composerFocusRequest: 7 };

describe('whole-session changes', () => {
  it.each<[string, (s: SessionState) => SessionState, Partial<SessionState>]>([
    ['a clear', clearedSession, {}],
    ['a fresh capture', (s) => freshCapture(s, '/9j/NEW'), { image: '/9j/NEW' }],
    [
      'a reopened record',
      (s) => restoredSession(s, RECORD),
      {
        analysisDone: true,
        linkText: 'https://saved.example',
        turns: RECORD.thread,
        sessionId: 'c_saved',
        createdAt: 42,
        sessionAction: 'S',
        titleRequested: true,
        linkAttached: true,
        requestHistory: [
          { role: 'user', content: 'Saved question' },
          { role: 'assistant', content: 'Saved answer' },
        ],
      },
    ],
  ])('%s leaves nothing of the session before', (_name, change, set) => {
    expect(change(BUSY_SESSION)).toEqual({ ...INITIAL_STATE, ...CARRIED, ...set });
  });

  it('reopens a titled Research record with its title, its web search and no link', () => {
    const s = restoredSession(INITIAL_STATE, { ...RECORD, title: 'Prices', url: null, commandKey: 'R' });
    expect([s.sessionTitle, s.researchOn, s.linkText, s.linkAttached]).toEqual(['Prices', true, '', false]);
  });
});
