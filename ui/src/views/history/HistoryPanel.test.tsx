import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHistoryStore, type ConversationInput, type ConversationRecord, type HistoryStore } from '../../history';
import { KeyRouterProvider, useKeyLayer } from '../shell/KeyRouterContext';
import { KEY_ORDER } from '../shell/keyRouter';
import { HistoryPanel, type HistoryAccess } from './HistoryPanel';

const JPEG = '/9j/4AAQSkZJRgABAQ==';
const PREVIEW = `data:image/jpeg;base64,${JPEG}`;

let store: HistoryStore;
let clock: number;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  clock = new Date(2026, 11, 15, 15, 7).getTime();
  store = createHistoryStore({ now: () => clock, makeThumbnail: async () => null });
});

afterEach(() => {
  cleanup();
});

function session(id: string, extra: Partial<ConversationInput> = {}): ConversationInput {
  return {
    id,
    title: `Session ${id}`,
    image: null,
    url: null,
    thread: [
      { role: 'user', text: 'What is this?' },
      { role: 'assistant', text: 'A chart.' },
    ],
    ...extra,
  };
}

/** Saves in order, one minute apart, so the last one listed first. */
async function seed(...sessions: ConversationInput[]) {
  for (const s of sessions) {
    await store.saveConversation(s);
    clock += 60_000;
  }
}

function MainLayer({ onKey }: { onKey(key: string): void }) {
  useKeyLayer(KEY_ORDER.main, (e) => {
    onKey(e.key);
    return false;
  });
  return null;
}

function renderPanel(access: HistoryAccess = store) {
  const onClose = vi.fn();
  const onRestore = vi.fn<(record: ConversationRecord) => void>();
  const mainKey = vi.fn();
  const view = render(
    <KeyRouterProvider>
      <MainLayer onKey={mainKey} />
      <HistoryPanel onClose={onClose} onRestore={onRestore} store={access} />
    </KeyRouterProvider>,
  );
  return { ...view, onClose, onRestore, mainKey };
}

const EMPTY = /Your past sessions will show up here — screenshots, links, and chats are saved automatically\./;
const rows = () => screen.queryAllByRole('listitem');
const rowOf = (title: string) => screen.getByText(title).closest('li') as HTMLElement;

describe('listing', () => {
  it('shows "Loading…" until the list arrives, then the empty state without footer or badge', async () => {
    const { container } = renderPanel();
    expect(screen.getByText('Loading…')).toBeTruthy();
    await screen.findByText(EMPTY);
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(container.querySelector('.side-panel-footer')).toBeNull();
    expect(container.querySelector('.history-count')).toBeNull();
    expect(screen.getByRole('heading', { name: 'History' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close (Esc)' })).toBeTruthy();
  });

  it('shows a failed listing as the empty state', async () => {
    renderPanel({ ...store, listConversations: () => Promise.reject(new Error('blocked')) });
    await screen.findByText(EMPTY);
  });

  it('lists newest first with thumbnail or symbol, time, message count and the right tools', async () => {
    await seed(
      session('pic', { title: 'Picture', image: JPEG, preview: PREVIEW }),
      session('link', { title: 'Linked article', url: 'https://example.com/a', thread: [] }),
      session('text', {
        title: 'Typed question',
        thread: [
          { role: 'user', text: 'Q' },
          { role: 'assistant', text: 'A' },
          { role: 'user', text: 'Q2' },
        ],
      }),
    );
    const { container } = renderPanel();
    await screen.findByText('Typed question');

    expect(rows().map((r) => r.querySelector('.history-title')?.textContent)).toEqual([
      'Typed question',
      'Linked article',
      'Picture',
    ]);
    expect(container.querySelector('.history-count')?.textContent).toBe('3');

    const picture = rowOf('Picture');
    expect(picture.querySelector('img')?.getAttribute('src')).toBe(PREVIEW);
    expect(within(picture).getByText('today, 03:07 PM · 2 messages')).toBeTruthy();
    expect(within(rowOf('Linked article')).getByText('today, 03:08 PM')).toBeTruthy();
    expect(within(rowOf('Typed question')).getByText('today, 03:09 PM · 3 messages')).toBeTruthy();
    expect(rowOf('Linked article').querySelector('.lucide-link-2')).toBeTruthy();
    expect(rowOf('Typed question').querySelector('.lucide-image')).toBeTruthy();

    // Download only where there is a screenshot; neither tool is in the Tab order.
    expect(within(picture).getByRole('button', { name: 'Download screenshot' }).title).toBe('Download screenshot');
    expect(within(rowOf('Linked article')).queryByRole('button', { name: 'Download screenshot' })).toBeNull();
    for (const row of rows()) {
      const del = within(row).getByRole('button', { name: 'Delete entry' });
      expect(del.title).toBe('Delete');
      for (const tool of row.querySelectorAll('.history-tool')) expect(tool.getAttribute('tabindex')).toBe('-1');
    }
  });

  // Saved at 03:07 PM on 15 December; the panel opens when the store's clock says.
  it.each([
    ['just after midnight', new Date(2026, 11, 16, 0, 0), 'yesterday, 03:07 PM · 2 messages'],
    ['late the next day', new Date(2026, 11, 16, 23, 59), 'yesterday, 03:07 PM · 2 messages'],
    ['two days on', new Date(2026, 11, 17, 0, 0), 'Dec 15, 03:07 PM · 2 messages'],
    ['a year on', new Date(2027, 11, 15, 15, 7), 'Dec 15, 03:07 PM · 2 messages'],
  ])('words the time against the store\'s clock, opened %s', async (_when, opened, shown) => {
    await seed(session('pic', { title: 'Picture' }));
    clock = opened.getTime();
    renderPanel();
    await screen.findByText('Picture');
    expect(within(rowOf('Picture')).getByText(shown)).toBeTruthy();
  });
});

describe('reopening', () => {
  it('hands the full record to restore and then closes', async () => {
    await seed(session('a', { title: 'Chart', image: JPEG, preview: PREVIEW, commandKey: 'V' }));
    const { onRestore, onClose } = renderPanel();
    fireEvent.click(await screen.findByText('Chart'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onRestore).toHaveBeenCalledTimes(1);
    expect(onRestore.mock.calls[0]?.[0]).toMatchObject({ id: 'a', image: JPEG, commandKey: 'V' });
    expect(onRestore.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0] ?? 0);
  });

  it.each([
    ['the record is gone', (s: HistoryStore) => ({ ...s, getConversation: async () => null })],
    ['the read fails', (s: HistoryStore) => ({ ...s, getConversation: () => Promise.reject(new Error('io')) })],
  ])('does nothing and stays open when %s', async (_what, access) => {
    await seed(session('a', { title: 'Chart' }));
    const getConversation = vi.fn(access(store).getConversation);
    const { onRestore, onClose } = renderPanel({ ...store, getConversation });
    fireEvent.click(await screen.findByText('Chart'));
    await waitFor(() => expect(getConversation).toHaveBeenCalledWith('a'));
    await act(async () => {});
    expect(onRestore).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Chart')).toBeTruthy();
  });
});

describe('deleting', () => {
  it('removes the row without reopening it; the last one leaves the empty state', async () => {
    await seed(session('a', { title: 'First' }), session('b', { title: 'Second' }));
    const { container, onRestore } = renderPanel();
    await screen.findByText('First');

    fireEvent.click(within(rowOf('Second')).getByRole('button', { name: 'Delete entry' }));
    await waitFor(() => expect(screen.queryByText('Second')).toBeNull());
    expect(container.querySelector('.history-count')?.textContent).toBe('1');

    fireEvent.click(within(rowOf('First')).getByRole('button', { name: 'Delete entry' }));
    await screen.findByText(EMPTY);
    expect(container.querySelector('.side-panel-footer')).toBeNull();
    expect(container.querySelector('.history-count')).toBeNull();
    expect(onRestore).not.toHaveBeenCalled();
    expect(await store.listConversations()).toEqual([]);
  });

  it('removes the row even when the store fails', async () => {
    await seed(session('a', { title: 'Kept in store' }));
    renderPanel({ ...store, deleteConversation: () => Promise.reject(new Error('io')) });
    await screen.findByText('Kept in store');
    fireEvent.click(within(rowOf('Kept in store')).getByRole('button', { name: 'Delete entry' }));
    await screen.findByText(EMPTY);
  });
});

describe('downloading a screenshot', () => {
  let names: string[];
  const { createObjectURL } = URL;

  beforeEach(() => {
    // jsdom has no blob addresses and no downloads: record the offered file names.
    names = [];
    URL.createObjectURL = () => 'blob:tolva://localhost/x';
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
  });

  afterEach(() => {
    Object.assign(URL, { createObjectURL });
  });

  it('saves one at a time: other clicks are ignored while a read runs, and the button is dimmed', async () => {
    await seed(
      session('a', { title: 'Sales: Q3 chart', image: JPEG, preview: PREVIEW }),
      session('b', { title: 'Other', image: JPEG, preview: PREVIEW }),
    );
    let release: () => void = () => {};
    const getConversation = vi.fn(async (id: string) => {
      await new Promise<void>((resolve) => (release = resolve));
      return store.getConversation(id);
    });
    const { onRestore } = renderPanel({ ...store, getConversation });
    await screen.findByText('Other');
    // Named by the day of the download, on the store's clock.
    clock = new Date(2027, 0, 2, 0, 30).getTime();
    const first = within(rowOf('Sales: Q3 chart')).getByRole('button', { name: 'Download screenshot' });
    const second = within(rowOf('Other')).getByRole('button', { name: 'Download screenshot' });

    fireEvent.click(first);
    fireEvent.click(first);
    fireEvent.click(second);
    expect(getConversation).toHaveBeenCalledTimes(1);
    expect(first.className).toContain('is-busy');
    expect(second.className).not.toContain('is-busy');

    await act(async () => release());
    await waitFor(() => expect(first.className).not.toContain('is-busy'));
    expect(names).toEqual(['tolva-sales-q3-chart-20270102.jpg']);
    expect(onRestore).not.toHaveBeenCalled();

    // Once done, the next click goes through.
    fireEvent.click(second);
    await act(async () => release());
    await waitFor(() => expect(names).toHaveLength(2));
  });

  it('clears the mark when the read fails and offers nothing', async () => {
    await seed(session('a', { title: 'Chart', image: JPEG, preview: PREVIEW }));
    const getConversation = vi.fn(() => Promise.reject(new Error('io')));
    renderPanel({ ...store, getConversation });
    await screen.findByText('Chart');
    const button = within(rowOf('Chart')).getByRole('button', { name: 'Download screenshot' });
    fireEvent.click(button);
    await waitFor(() => expect(button.className).not.toContain('is-busy'));
    // The mark is gone, so a new click reads again.
    fireEvent.click(button);
    await waitFor(() => expect(getConversation).toHaveBeenCalledTimes(2));
    expect(names).toEqual([]);
  });
});

describe('clearing', () => {
  it('asks first: Cancel goes back, Clear empties the store and the list', async () => {
    await seed(session('a', { title: 'One' }), session('b', { title: 'Two' }));
    const { container } = renderPanel();
    await screen.findByText('One');

    fireEvent.click(screen.getByRole('button', { name: 'Clear history' }));
    expect(screen.getByText('Clear all history?')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Clear history' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Clear all history?')).toBeNull();
    expect(rows()).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'Clear history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await screen.findByText(EMPTY);
    expect(container.querySelector('.side-panel-footer')).toBeNull();
    expect(await store.listConversations()).toEqual([]);
  });
});

describe('closing', () => {
  it('Escape closes the panel and goes no further', async () => {
    const { onClose, mainKey } = renderPanel();
    await screen.findByText(EMPTY);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(mainKey).not.toHaveBeenCalled();

    // Other keys still reach the main window.
    fireEvent.keyDown(window, { key: 'v' });
    expect(mainKey).toHaveBeenCalledWith('v');
  });

  it('the close button and the backdrop close it', async () => {
    const { onClose } = renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Close (Esc)' }));
    fireEvent.click(screen.getByTestId('backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('a damaged history set aside', () => {
  it('says once, after the listing, that earlier history could not be read and where its file is', async () => {
    vi.spyOn(globalThis.indexedDB, 'open').mockImplementationOnce(() => {
      throw new DOMException('Unable to open database file on disk', 'UnknownError');
    });
    const kept = '/home/u/.local/share/com.tolva.app/IndexedDB.damaged-2026-12-15.sqlite3';
    store = createHistoryStore({ now: () => clock, setAside: async () => kept });
    const first = renderPanel();
    expect(
      (await screen.findByRole('status')).textContent,
    ).toBe(
      `Earlier history could not be read. Its file was kept at ${kept}, and new sessions are saved again.`,
    );
    expect(screen.getByText(EMPTY)).toBeTruthy();
    first.unmount();

    renderPanel();
    await screen.findByText(EMPTY);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
