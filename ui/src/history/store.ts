// Local session history on IndexedDB: one record per conversation, newest 100 kept.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import { makeThumbnail, type ThumbnailMaker } from './thumbnail';
import type { ConversationInput, ConversationRecord, ConversationSummary } from './types';

export const DB_NAME = 'tolva-history';
export const DB_VERSION = 1;
export const STORE = 'conversations';
export const MAX_CONVERSATIONS = 100;

interface HistorySchema extends DBSchema {
  conversations: {
    key: string;
    value: ConversationRecord;
    indexes: { updatedAt: number };
  };
}

type HistoryDb = IDBPDatabase<HistorySchema>;

export interface HistoryStore {
  saveConversation(conversation: ConversationInput): Promise<void>;
  listConversations(): Promise<ConversationSummary[]>;
  /** Rejects with the database's error; callers treat that as "not found". */
  getConversation(id: string): Promise<ConversationRecord | null>;
  deleteConversation(id: string): Promise<void>;
  clearHistory(): Promise<void>;
}

export interface HistoryStoreOptions {
  makeThumbnail?: ThumbnailMaker;
  now?: () => number;
}

function summarize(record: ConversationRecord): ConversationSummary {
  return {
    id: record.id,
    createdAt: record.createdAt,
    updatedAt: record.updatedAt,
    title: record.title,
    preview: record.preview ?? null,
    url: record.url ?? null,
    hasImage: record.image != null,
    turnCount: Array.isArray(record.thread) ? record.thread.length : 0,
    commandKey: record.commandKey ?? null,
  };
}

const newestFirst = (a: { updatedAt: number }, b: { updatedAt: number }) =>
  b.updatedAt - a.updatedAt;

export function createHistoryStore(options: HistoryStoreOptions = {}): HistoryStore {
  const thumbnail = options.makeThumbnail ?? makeThumbnail;
  const now = options.now ?? Date.now;
  let opening: Promise<HistoryDb> | null = null;

  // One open per page; a failed open is forgotten so the next operation tries again.
  function database(): Promise<HistoryDb> {
    if (!opening) {
      const attempt = (async () =>
        openDB<HistorySchema>(DB_NAME, DB_VERSION, {
          upgrade(db) {
            if (!db.objectStoreNames.contains(STORE)) {
              const store = db.createObjectStore(STORE, { keyPath: 'id' });
              store.createIndex('updatedAt', 'updatedAt', { unique: false });
            }
          },
        }))();
      opening = attempt;
      attempt.catch(() => {
        if (opening === attempt) opening = null;
      });
    }
    return opening;
  }

  async function prune(db: HistoryDb): Promise<void> {
    if ((await db.count(STORE)) <= MAX_CONVERSATIONS) return;
    const stale = (await db.getAll(STORE)).sort(newestFirst).slice(MAX_CONVERSATIONS);
    const tx = db.transaction(STORE, 'readwrite');
    await Promise.all([...stale.map((r) => tx.store.delete(r.id)), tx.done]);
  }

  return {
    async saveConversation(conversation) {
      try {
        const db = await database();
        const time = now();
        let existing: ConversationRecord | undefined;
        try {
          existing = await db.get(STORE, conversation.id);
        } catch {
          existing = undefined;
        }
        // A missing preview (null too) is remade, so a failed thumbnail is retried next save.
        let preview = conversation.preview ?? existing?.preview ?? null;
        if (preview === null && conversation.image) {
          preview = await thumbnail(conversation.image).catch(() => null);
        }
        const record: ConversationRecord = {
          id: conversation.id,
          createdAt: conversation.createdAt ?? existing?.createdAt ?? time,
          updatedAt: time,
          title: conversation.title,
          image: conversation.image,
          preview,
          url: conversation.url,
          thread: conversation.thread,
          commandKey: conversation.commandKey ?? null,
        };
        await db.put(STORE, record);
        await prune(db);
      } catch (e) {
        console.error('[Tolva] saveConversation failed:', e);
      }
    },

    async listConversations() {
      try {
        const db = await database();
        return (await db.getAll(STORE)).map(summarize).sort(newestFirst);
      } catch (e) {
        console.error('[Tolva] listConversations failed:', e);
        return [];
      }
    },

    async getConversation(id) {
      const db = await database();
      return (await db.get(STORE, id)) ?? null;
    },

    async deleteConversation(id) {
      try {
        const db = await database();
        await db.delete(STORE, id);
      } catch (e) {
        console.error('[Tolva] deleteConversation failed:', e);
      }
    },

    async clearHistory() {
      try {
        const db = await database();
        await db.clear(STORE);
      } catch (e) {
        console.error('[Tolva] clearHistory failed:', e);
      }
    },
  };
}

/** "c_" + creation time in base 36 + "_" + six random base-36 characters. */
export function newConversationId(
  time: number = Date.now(),
  random: () => number = Math.random,
): string {
  let suffix = '';
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36);
  return `c_${time.toString(36)}_${suffix}`;
}
