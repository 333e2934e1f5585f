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
  /** Rejects with the database's error (a full disk, say); the caller keeps the record. */
  saveConversation(conversation: ConversationInput): Promise<void>;
  listConversations(): Promise<ConversationSummary[]>;
  /** Rejects with the database's error; callers treat that as "not found". */
  getConversation(id: string): Promise<ConversationRecord | null>;
  deleteConversation(id: string): Promise<void>;
  clearHistory(): Promise<void>;
  /** Opens the database now (setting a damaged one aside); never fails. */
  open(): Promise<void>;
  /** Where a damaged database was kept, once: later calls give null until another is set aside. */
  takeSetAside(): string | null;
  /** The clock records are stamped with; what "today" means for them. */
  now(): number;
}

/** Where the store notes a set-aside database until the history panel has told the user. */
export interface SetAsideNote {
  read(): string | null;
  write(path: string | null): void;
}

export interface HistoryStoreOptions {
  makeThumbnail?: ThumbnailMaker;
  now?: () => number;
  /** Moves the database's file aside (only the host can); resolves with where it was kept. */
  setAside?: () => Promise<string>;
  note?: SetAsideNote;
}

/** The web view could not open the database file it has: the file is damaged. */
function isUnreadableDatabase(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'UnknownError';
}

function memoryNote(): SetAsideNote {
  let path: string | null = null;
  return { read: () => path, write: (p) => void (path = p) };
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

/** A request made on a connection that is closed (by the web view, or for a newer schema). */
function isClosedConnection(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'InvalidStateError';
}

export function createHistoryStore(options: HistoryStoreOptions = {}): HistoryStore {
  const thumbnail = options.makeThumbnail ?? makeThumbnail;
  const now = options.now ?? Date.now;
  const note = options.note ?? memoryNote();
  let opening: Promise<HistoryDb> | null = null;
  // A damaged database is set aside once per page; a second failure is only reported.
  let setAsideTried = false;
  // The last queued save of each conversation id; the next save of that id waits for it.
  const lastSave = new Map<string, Promise<void>>();

  function openDatabase(gone: () => void): Promise<HistoryDb> {
    return openDB<HistorySchema>(DB_NAME, DB_VERSION, {
      upgrade(db) {
        if (!db.objectStoreNames.contains(STORE)) {
          const store = db.createObjectStore(STORE, { keyPath: 'id' });
          store.createIndex('updatedAt', 'updatedAt', { unique: false });
        }
      },
      // The web view closed the connection (storage cleared, its database process gone).
      terminated: gone,
      // An open of a newer version elsewhere waits for this connection to go.
      blocking: (_current, _next, event) => {
        gone();
        (event.target as IDBDatabase).close();
      },
    });
  }

  // The web view holds no handle on a file it failed to open, so the host can rename it
  // and the next open makes a new, empty database in its place.
  async function openOrSetAside(gone: () => void): Promise<HistoryDb> {
    try {
      return await openDatabase(gone);
    } catch (e) {
      if (!isUnreadableDatabase(e) || !options.setAside || setAsideTried) throw e;
      setAsideTried = true;
      let keptAt: string;
      try {
        keptAt = await options.setAside();
      } catch (reason) {
        console.error('[Tolva] setAsideHistory failed:', reason);
        throw e;
      }
      note.write(keptAt);
      return openDatabase(gone);
    }
  }

  // One open per page; a failed or closed connection is forgotten so the next use opens again.
  function database(): Promise<HistoryDb> {
    if (!opening) {
      // Inside an async function so that an open refused at once also rejects.
      const attempt: Promise<HistoryDb> = (async () => openOrSetAside(() => forget(attempt)))();
      opening = attempt;
      attempt.catch(() => forget(attempt));
    }
    return opening;
  }

  function forget(attempt: Promise<HistoryDb>): void {
    if (opening === attempt) opening = null;
  }

  // Runs `work` on the connection; one found closed without notice is opened again once.
  async function withDatabase<T>(work: (db: HistoryDb) => Promise<T>): Promise<T> {
    const attempt = database();
    const db = await attempt;
    try {
      return await work(db);
    } catch (e) {
      if (!isClosedConnection(e)) throw e;
      forget(attempt);
      return work(await database());
    }
  }

  async function prune(db: HistoryDb): Promise<void> {
    if ((await db.count(STORE)) <= MAX_CONVERSATIONS) return;
    const stale = (await db.getAll(STORE)).sort(newestFirst).slice(MAX_CONVERSATIONS);
    const tx = db.transaction(STORE, 'readwrite');
    await Promise.all([...stale.map((r) => tx.store.delete(r.id)), tx.done]);
  }

  async function readExisting(db: HistoryDb, id: string): Promise<ConversationRecord | undefined> {
    try {
      return await db.get(STORE, id);
    } catch (e) {
      // A closed connection is opened again by the caller; any other failed read counts as none.
      if (isClosedConnection(e)) throw e;
      return undefined;
    }
  }

  async function writeConversation(conversation: ConversationInput): Promise<void> {
    const time = now();
    await withDatabase(async (db) => {
      const existing = await readExisting(db, conversation.id);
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
    });
  }

  return {
    saveConversation(conversation) {
      // Saves of one conversation run in call order, so an older one never lands last.
      // A failed save before this one does not stop it: this one carries the whole record.
      const id = conversation.id;
      const save = (lastSave.get(id) ?? Promise.resolve())
        .catch(() => undefined)
        .then(() => writeConversation(conversation));
      lastSave.set(id, save);
      const settled = () => {
        if (lastSave.get(id) === save) lastSave.delete(id);
      };
      save.then(settled, settled);
      return save;
    },

    async listConversations() {
      try {
        return await withDatabase(async (db) =>
          (await db.getAll(STORE)).map(summarize).sort(newestFirst),
        );
      } catch (e) {
        console.error('[Tolva] listConversations failed:', e);
        return [];
      }
    },

    async getConversation(id) {
      return withDatabase(async (db) => (await db.get(STORE, id)) ?? null);
    },

    async deleteConversation(id) {
      try {
        await withDatabase((db) => db.delete(STORE, id));
      } catch (e) {
        console.error('[Tolva] deleteConversation failed:', e);
      }
    },

    async clearHistory() {
      try {
        await withDatabase((db) => db.clear(STORE));
      } catch (e) {
        console.error('[Tolva] clearHistory failed:', e);
      }
    },

    async open() {
      try {
        await database();
      } catch (e) {
        console.error('[Tolva] openHistory failed:', e);
      }
    },

    takeSetAside() {
      const path = note.read();
      if (path !== null) note.write(null);
      return path;
    },

    now,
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
