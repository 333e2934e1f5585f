// The page's one history store and the helpers its callers use.
import { invoke } from '../bridge';
import { createHistoryStore, type SetAsideNote } from './store';

declare module '../bridge' {
  interface Commands {
    /** Renames the unreadable history database beside itself; where it was kept. */
    set_aside_history: { args: undefined; result: string };
  }
}

const SET_ASIDE_KEY = 'tolva.history.setAside';

// Kept in storage, so a set-aside noticed at start is told even after a restart; and in
// memory, for a disk too full to keep it.
let notedPath: string | null = null;
const storedNote: SetAsideNote = {
  read() {
    try {
      return notedPath ?? window.localStorage.getItem(SET_ASIDE_KEY);
    } catch {
      return notedPath;
    }
  },
  write(path) {
    notedPath = path;
    try {
      if (path === null) window.localStorage.removeItem(SET_ASIDE_KEY);
      else window.localStorage.setItem(SET_ASIDE_KEY, path);
    } catch (e) {
      console.error('[Tolva] noteSetAsideHistory failed:', e);
    }
  },
};

const store = createHistoryStore({ setAside: () => invoke('set_aside_history'), note: storedNote });
// Only the main window's page loads this module. Opened at start, so a damaged database
// is found and set aside before anything is saved or listed.
if (typeof indexedDB !== 'undefined') void store.open();

export const saveConversation = store.saveConversation;
export const listConversations = store.listConversations;
export const getConversation = store.getConversation;
export const deleteConversation = store.deleteConversation;
export const clearHistory = store.clearHistory;
export const historyNow = store.now;
export const takeHistorySetAside = store.takeSetAside;

export { createHistoryStore, newConversationId } from './store';
export type { HistoryStore, HistoryStoreOptions, SetAsideNote } from './store';
export { deriveTitle } from './title';
export { thumbnailSize } from './thumbnail';
export type {
  ConversationInput,
  ConversationRecord,
  ConversationSummary,
  ConversationTurn,
} from './types';
