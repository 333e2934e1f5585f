import { describe, expect, it, vi } from 'vitest';
import type { ConversationInput } from '../../history';
import type { SessionCore } from './core';
import type { SessionDeps } from './deps';
import { createHistorySync } from './historySync';
import { INITIAL_STATE, type SessionState } from './state';

const answered = (question: string): Partial<SessionState> => ({
  turns: [
    { role: 'user', text: question },
    { role: 'assistant', text: `About ${question}.` },
  ],
});

/** A session core over plain state, with a store that fails while `full` is set. */
function setUp() {
  let state: SessionState = { ...INITIAL_STATE, titleRequested: true };
  const disk = { full: false, saved: new Map<string, ConversationInput>() };
  const save = vi.fn(async (record: ConversationInput) => {
    if (disk.full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    disk.saved.set(record.id, record);
  });
  let ids = 0;
  const core = {
    deps: { save, newId: () => `c_${++ids}`, now: () => 1000 } as unknown as SessionDeps,
    getState: () => state,
    set: (changes: Partial<SessionState>) => {
      state = { ...state, ...changes };
      sync.scheduleSave();
    },
    setUnsaved: (changes: Partial<SessionState>) => {
      state = { ...state, ...changes };
    },
    reportError: () => undefined,
    target: () => ({}) as never,
  } as SessionCore;
  const sync = createHistorySync(core);
  return { core, disk, save, sync, state: () => state };
}

describe('a save that fails', () => {
  it('marks the conversation unsaved, and the retry saves it once there is room', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { core, disk, sync, state } = setUp();
    disk.full = true;
    core.set(answered('Q1'));
    await vi.waitFor(() => expect(state().historyUnsaved).toBe(true));
    expect(error).toHaveBeenCalledWith('[Tolva] saveConversation failed:', expect.anything());

    // Still full: the retry fails again and the notice stays.
    sync.saveAgain();
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(2));
    expect(state().historyUnsaved).toBe(true);

    disk.full = false;
    sync.saveAgain();
    await vi.waitFor(() => expect(state().historyUnsaved).toBe(false));
    expect(disk.saved.get('c_1')?.thread).toHaveLength(2);
  });

  it('is saved again whole with the next change of the conversation', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { core, disk, state } = setUp();
    disk.full = true;
    core.set(answered('Q1'));
    await vi.waitFor(() => expect(state().historyUnsaved).toBe(true));
    disk.full = false;
    core.set({ turns: [...state().turns, { role: 'user', text: 'Q2' }, { role: 'assistant', text: 'A2' }] });
    await vi.waitFor(() => expect(state().historyUnsaved).toBe(false));
    expect(disk.saved.get('c_1')?.thread.map((t) => t.text)).toEqual(['Q1', 'About Q1.', 'Q2', 'A2']);
  });

  it('of a conversation left behind is saved with the next session, whose notice it never shows', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { core, disk, state } = setUp();
    disk.full = true;
    core.set(answered('Old'));
    await vi.waitFor(() => expect(state().historyUnsaved).toBe(true));

    // A new session starts from the initial state, as a new capture does.
    core.set({ ...INITIAL_STATE, titleRequested: true, image: 'QUJD' });
    expect(state().historyUnsaved).toBe(false);
    disk.full = false;
    core.set(answered('New'));
    await vi.waitFor(() => expect([...disk.saved.keys()].sort()).toEqual(['c_1', 'c_2']));
    expect(disk.saved.get('c_1')?.thread[0]?.text).toBe('Old');
    expect(state().historyUnsaved).toBe(false);
  });
});
