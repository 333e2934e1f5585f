import 'fake-indexeddb/auto';
import { forceCloseDatabase, IDBFactory } from 'fake-indexeddb';
import { openDB } from 'idb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createHistoryStore, DB_NAME, newConversationId, STORE } from './store';
import type { ConversationInput } from './types';

let clock = 0;
const tick = () => ++clock;

beforeEach(() => {
  // A fresh, empty database per test.
  globalThis.indexedDB = new IDBFactory();
  clock = 0;
});

function session(id: string, extra: Partial<ConversationInput> = {}): ConversationInput {
  return {
    id,
    title: `Title ${id}`,
    image: null,
    url: null,
    thread: [
      { role: 'user', text: 'Q' },
      { role: 'assistant', text: 'A' },
    ],
    ...extra,
  };
}

describe('saving and pruning', () => {
  it('keeps 100 records: re-saving deletes nothing, the 101st drops the least recently updated', async () => {
    const store = createHistoryStore({ now: tick, makeThumbnail: async () => null });
    for (let i = 0; i < 100; i++) await store.saveConversation(session(`c${i}`));
    // c0 moves to the front, so c1 becomes the oldest.
    await store.saveConversation(session('c0'));
    expect(await store.listConversations()).toHaveLength(100);

    await store.saveConversation(session('c100'));
    const ids = (await store.listConversations()).map((s) => s.id);
    expect(ids).toHaveLength(100);
    expect(ids.slice(0, 2)).toEqual(['c100', 'c0']);
    expect(ids).not.toContain('c1');
    expect(ids).toContain('c2');
  });

  it('keeps createdAt from the first save and stamps a new updatedAt', async () => {
    const store = createHistoryStore({ now: tick });
    await store.saveConversation(session('a'));
    await store.saveConversation(session('a', { title: 'Renamed' }));
    expect(await store.getConversation('a')).toMatchObject({
      createdAt: 1,
      updatedAt: 2,
      title: 'Renamed',
    });

    await store.saveConversation(session('b', { createdAt: 42 }));
    expect(await store.getConversation('b')).toMatchObject({ createdAt: 42, updatedAt: 3 });
  });

  it('makes a preview from the image, reuses it, and retries one that could not be made', async () => {
    const makeThumbnail = vi
      .fn<(image: string) => Promise<string | null>>()
      .mockResolvedValueOnce(null)
      .mockRejectedValueOnce(new Error('decode'))
      .mockResolvedValue('data:image/jpeg;base64,T');
    const store = createHistoryStore({ now: tick, makeThumbnail });
    const shot = session('s', { image: 'QUJD', commandKey: 'V' });

    await store.saveConversation(shot);
    expect((await store.getConversation('s'))?.preview).toBeNull();
    await store.saveConversation(shot);
    expect((await store.getConversation('s'))?.preview).toBeNull();
    await store.saveConversation(shot);
    expect((await store.getConversation('s'))?.preview).toBe('data:image/jpeg;base64,T');
    await store.saveConversation(shot);
    expect(makeThumbnail).toHaveBeenCalledTimes(3);
    expect(makeThumbnail).toHaveBeenCalledWith('QUJD');

    // A caller's own preview wins and asks for no thumbnail.
    await store.saveConversation(session('p', { image: 'X', preview: 'data:image/jpeg;base64,P' }));
    expect((await store.getConversation('p'))?.preview).toBe('data:image/jpeg;base64,P');
    expect(makeThumbnail).toHaveBeenCalledTimes(3);
  });

  it('rejects a failed save, and the next save of the same conversation still runs', async () => {
    const store = createHistoryStore({ now: tick });
    // Functions cannot be stored: the write fails with a DataCloneError.
    const bad = session('a', { thread: [{ role: 'user', text: 'x', fn: () => 1 } as never] });
    const failed = store.saveConversation(bad);
    const next = store.saveConversation(session('a', { title: 'Whole' }));
    await expect(failed).rejects.toMatchObject({ name: 'DataCloneError' });
    await expect(next).resolves.toBeUndefined();
    expect(await store.getConversation('a')).toMatchObject({ title: 'Whole' });
  });
});

describe('reading', () => {
  it('summarizes newest first, with hasImage, turnCount and a null commandKey when missing', async () => {
    const store = createHistoryStore({
      now: tick,
      makeThumbnail: async () => 'data:image/jpeg;base64,T',
    });
    await store.saveConversation(session('link', { url: 'https://example.com/a' }));
    await store.saveConversation(session('shot', { image: 'QUJD', commandKey: 'R' }));
    // A record written without commandKey (e.g. by an older build).
    const db = await openDB(DB_NAME, 1);
    await db.put(STORE, { ...session('old'), createdAt: 0, updatedAt: 0, preview: null });
    db.close();

    expect(await store.listConversations()).toEqual([
      {
        id: 'shot',
        createdAt: 2,
        updatedAt: 2,
        title: 'Title shot',
        preview: 'data:image/jpeg;base64,T',
        url: null,
        hasImage: true,
        turnCount: 2,
        commandKey: 'R',
      },
      {
        id: 'link',
        createdAt: 1,
        updatedAt: 1,
        title: 'Title link',
        preview: null,
        url: 'https://example.com/a',
        hasImage: false,
        turnCount: 2,
        commandKey: null,
      },
      expect.objectContaining({ id: 'old', commandKey: null, hasImage: false }),
    ]);
    expect(await store.getConversation('link')).toMatchObject({ image: null, preview: null });
  });

  it('gets null for an unknown id, deletes one record and clears all', async () => {
    const store = createHistoryStore({ now: tick });
    expect(await store.getConversation('nope')).toBeNull();
    await store.saveConversation(session('a'));
    await store.saveConversation(session('b'));
    await store.deleteConversation('a');
    expect((await store.listConversations()).map((s) => s.id)).toEqual(['b']);
    await store.clearHistory();
    expect(await store.listConversations()).toEqual([]);
  });
});

describe('opening', () => {
  it('opens once for concurrent operations', async () => {
    const open = vi.spyOn(globalThis.indexedDB, 'open');
    const store = createHistoryStore({ now: tick });
    await Promise.all([store.listConversations(), store.saveConversation(session('a'))]);
    await store.listConversations();
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('reports a failed open to every waiting operation, then tries again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.spyOn(globalThis.indexedDB, 'open').mockImplementationOnce(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const store = createHistoryStore({ now: tick });

    const [listed, , got] = await Promise.allSettled([
      store.listConversations(),
      store.deleteConversation('x'),
      store.getConversation('x'),
    ]);
    expect(listed).toEqual({ status: 'fulfilled', value: [] });
    expect(got.status).toBe('rejected');
    expect(error).toHaveBeenCalledWith('[Tolva] listConversations failed:', expect.anything());
    expect(error).toHaveBeenCalledWith('[Tolva] deleteConversation failed:', expect.anything());
    expect(open).toHaveBeenCalledTimes(1);

    await store.saveConversation(session('a'));
    expect((await store.listConversations()).map((s) => s.id)).toEqual(['a']);
    expect(open).toHaveBeenCalledTimes(2);
  });
});

describe('saves of one conversation', () => {
  it('land in call order: a slow older save never overwrites a newer title or link', async () => {
    let finishThumbnail: (preview: string) => void = () => {};
    const makeThumbnail = vi
      .fn<(image: string) => Promise<string | null>>()
      .mockImplementationOnce(() => new Promise((resolve) => (finishThumbnail = resolve)))
      .mockResolvedValue('data:image/jpeg;base64,LATE');
    const store = createHistoryStore({ now: tick, makeThumbnail });

    const first = store.saveConversation(session('a', { image: 'QUJD', title: 'Old' }));
    const second = store.saveConversation(
      session('a', { image: 'QUJD', title: 'New', url: 'https://example.com/new' }),
    );
    // Another conversation is not held up by the slow one.
    await store.saveConversation(session('b'));
    expect((await store.listConversations()).map((s) => s.id)).toEqual(['b']);

    finishThumbnail('data:image/jpeg;base64,T');
    await Promise.all([first, second]);
    expect(await store.getConversation('a')).toMatchObject({
      title: 'New',
      url: 'https://example.com/new',
      preview: 'data:image/jpeg;base64,T',
    });
    // The newer save found the older one's thumbnail and made none of its own.
    expect(makeThumbnail).toHaveBeenCalledTimes(1);
  });
});

describe('a connection closed under the store', () => {
  // How the connection goes away: with the "close" event the web view sends, or silently.
  // The package types its argument as the connection class rather than a connection.
  const forceClose = forceCloseDatabase as unknown as (db: IDBDatabase) => void;
  const closings: [string, (db: IDBDatabase) => void][] = [
    ['closed by the web view', (db) => forceClose(db)],
    ['closed without notice', (db) => db.close()],
  ];

  it.each(closings)('is opened again on the next use when %s', async (_, close) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const factory = globalThis.indexedDB;
    const realOpen = factory.open.bind(factory);
    const opened: IDBOpenDBRequest[] = [];
    vi.spyOn(factory, 'open').mockImplementation((name, version) => {
      const request = realOpen(name, version);
      opened.push(request);
      return request;
    });
    const store = createHistoryStore({ now: tick });
    await store.saveConversation(session('a'));

    close(opened[0]!.result);
    await store.saveConversation(session('b'));
    await store.saveConversation(session('a', { title: 'Again' }));

    expect((await store.listConversations()).map((s) => [s.id, s.title])).toEqual([
      ['a', 'Again'],
      ['b', 'Title b'],
    ]);
    expect(await store.getConversation('b')).toMatchObject({ id: 'b' });
    expect(opened).toHaveLength(2);
    expect(error).not.toHaveBeenCalled();
  });
});

describe('newConversationId', () => {
  it('writes "c_", the time in base 36, "_" and six random base-36 characters', () => {
    expect(newConversationId(36 ** 2 + 35, () => 0.5)).toBe('c_10z_iiiiii');
    expect(newConversationId(0, () => 0.9999)).toBe('c_0_zzzzzz');
    expect(newConversationId()).toMatch(/^c_[0-9a-z]+_[0-9a-z]{6}$/);
  });
});

describe('a database the web view cannot open', () => {
  const unreadable = () => new DOMException('Unable to open database file on disk', 'UnknownError');

  it('is set aside once, a new one is made, and where it was kept is told once', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.spyOn(globalThis.indexedDB, 'open').mockImplementationOnce(() => {
      throw unreadable();
    });
    const setAside = vi.fn(async () => '/data/IndexedDB.damaged-2026-12-18.sqlite3');
    const store = createHistoryStore({ now: tick, setAside });
    // Everything waiting for the first open gets the new database.
    const [listed] = await Promise.all([store.listConversations(), store.open(), store.saveConversation(session('a'))]);
    expect(listed).toEqual([]);
    expect(setAside).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledTimes(2);
    expect((await store.listConversations()).map((s) => s.id)).toEqual(['a']);
    expect(store.takeSetAside()).toBe('/data/IndexedDB.damaged-2026-12-18.sqlite3');
    expect(store.takeSetAside()).toBeNull();
  });

  it('is reported as it is when setting it aside fails, and never set aside twice in a page', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(globalThis.indexedDB, 'open').mockImplementation(() => {
      throw unreadable();
    });
    const setAside = vi.fn(async () => Promise.reject('There is no history file to set aside.'));
    const store = createHistoryStore({ now: tick, setAside });
    expect(await store.listConversations()).toEqual([]);
    expect(error).toHaveBeenCalledWith('[Tolva] setAsideHistory failed:', 'There is no history file to set aside.');
    expect(error).toHaveBeenCalledWith('[Tolva] listConversations failed:', expect.objectContaining({ name: 'UnknownError' }));
    await store.open();
    expect(setAside).toHaveBeenCalledTimes(1);
    expect(store.takeSetAside()).toBeNull();
  });

  it('is left alone for other failures to open', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(globalThis.indexedDB, 'open').mockImplementationOnce(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    const setAside = vi.fn(async () => 'x');
    const store = createHistoryStore({ now: tick, setAside });
    await store.open();
    expect(setAside).not.toHaveBeenCalled();
  });
});
