// Keeps the conversation in history: saved once it has an answer, after every change
// while nothing runs, and titled once by the AI service.

import { deriveTitle, type ConversationInput } from '../../history';
import type { SessionCore } from './core';
import type { SessionState } from './state';

export interface HistorySync {
  /** Saves on the next microtask, once for however many changes come before it. */
  scheduleSave(): void;
  /** Saves the conversation again now (the notice's retry), and any left behind unsaved. */
  saveAgain(): void;
}

export const SAVE_FAILED_TEXT = "Couldn't save this conversation to history — the disk may be full.";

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

export function createHistorySync(core: SessionCore): HistorySync {
  const { deps } = core;
  let saveScheduled = false;
  // Records whose last save failed, by id: saved again with the next save of any session,
  // so a conversation left behind is not lost either.
  const unsaved = new Map<string, ConversationInput>();

  function settle(id: string, failed: boolean): void {
    const state = core.getState();
    if (state.sessionId === id && (state.historyUnsaved === true) !== failed) core.setUnsaved({ historyUnsaved: failed });
  }

  // Saves of one id complete in call order, so the last to complete is the newest record.
  function store(record: ConversationInput): void {
    deps.save(record).then(
      () => {
        unsaved.delete(record.id);
        settle(record.id, false);
      },
      (e: unknown) => {
        console.error('[Tolva] saveConversation failed:', e);
        unsaved.set(record.id, record);
        settle(record.id, true);
      },
    );
  }

  function retryLeftBehind(currentId: string | null): void {
    for (const [id, record] of [...unsaved]) if (id !== currentId) store(record);
  }

  function requestTitle(id: string, createdAt: number): void {
    const state = core.getState();
    if (state.titleRequested) return;
    const access = deps.access();
    if (access.mode === 'none') return;
    core.setUnsaved({ titleRequested: true });
    const firstUser = state.turns.find((t) => t.role === 'user' && t.text.trim() !== '');
    const firstAnswer = state.turns.find((t) => t.role === 'assistant' && t.text.trim() !== '');
    deps
      .title({
        firstUser: firstUser?.text ?? '',
        firstAssistant: firstAnswer?.text ?? '',
        signal: new AbortController().signal,
        target: core.target(access),
      })
      .then((title) => {
        if (title === null || core.getState().sessionId !== id) return;
        core.set({ sessionTitle: title });
        store(recordOf(core.getState(), id, createdAt));
      })
      .catch((e: unknown) => console.error('[Tolva] generateTitle failed:', e));
  }

  function saveNow(): void {
    const state = core.getState();
    if (state.busy) return;
    retryLeftBehind(state.sessionId);
    if (!state.turns.some((t) => t.role === 'assistant' && t.text.trim() !== '')) return;
    if (state.sessionId === null || state.createdAt === null) {
      core.setUnsaved({ sessionId: deps.newId(), createdAt: deps.now() });
    }
    const { sessionId, createdAt } = core.getState();
    const id = sessionId!;
    store(recordOf(core.getState(), id, createdAt!));
    requestTitle(id, createdAt!);
  }

  return {
    saveAgain: saveNow,
    scheduleSave() {
      if (saveScheduled) return;
      saveScheduled = true;
      queueMicrotask(() => {
        saveScheduled = false;
        saveNow();
      });
    },
  };
}
