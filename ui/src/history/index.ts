// The page's one history store and the helpers its callers use.
import { createHistoryStore } from './store';

const store = createHistoryStore();

export const saveConversation = store.saveConversation;
export const listConversations = store.listConversations;
export const getConversation = store.getConversation;
export const deleteConversation = store.deleteConversation;
export const clearHistory = store.clearHistory;
export const historyNow = store.now;

export { createHistoryStore, newConversationId } from './store';
export type { HistoryStore, HistoryStoreOptions } from './store';
export { deriveTitle } from './title';
export { thumbnailSize } from './thumbnail';
export type {
  ConversationInput,
  ConversationRecord,
  ConversationSummary,
  ConversationTurn,
} from './types';
