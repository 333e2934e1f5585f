import { History, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  clearHistory,
  deleteConversation,
  getConversation,
  historyNow,
  listConversations,
  takeHistorySetAside,
  type ConversationRecord,
  type ConversationSummary,
  type HistoryStore,
} from '../../history';
import { SidePanel } from '../shell/frames';
import { KEY_ORDER } from '../shell/keyRouter';
import { HistoryRow } from './HistoryRow';
import { saveScreenshot, screenshotFileName } from './screenshotFile';
import './history.css';

export type HistoryAccess = Pick<
  HistoryStore,
  'listConversations' | 'getConversation' | 'deleteConversation' | 'clearHistory' | 'takeSetAside' | 'now'
>;

const pageHistory: HistoryAccess = {
  listConversations,
  getConversation,
  deleteConversation,
  clearHistory,
  takeSetAside: takeHistorySetAside,
  now: historyNow,
};

interface HistoryPanelProps {
  onClose(): void;
  /** Takes over a stored session; the panel closes right after. */
  onRestore(record: ConversationRecord): void;
  /** The history store; the page's own unless given. */
  store?: HistoryAccess;
}

const EMPTY_TEXT =
  'Your past sessions will show up here — screenshots, links, and chats are saved automatically.';

/** Said once, the first time the panel opens after a damaged database was set aside. */
export function setAsideText(path: string): string {
  return `Earlier history could not be read. Its file was kept at ${path}, and new sessions are saved again.`;
}

async function readRecord(store: HistoryAccess, id: string): Promise<ConversationRecord | null> {
  try {
    return await store.getConversation(id);
  } catch {
    return null; // unreadable counts as gone
  }
}

export function HistoryPanel({ onClose, onRestore, store = pageHistory }: HistoryPanelProps) {
  const [entries, setEntries] = useState<ConversationSummary[] | null>(null);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [setAside, setSetAside] = useState<string | null>(null);
  // The state above lags a render behind; a second click in the same tick must see the first.
  const downloadingNow = useRef<string | null>(null);
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    void store
      .listConversations()
      .catch((): ConversationSummary[] => [])
      .then((list) => {
        if (!open.current) return;
        setEntries(list);
        // After the listing, which waits for the database and any setting aside.
        const kept = store.takeSetAside();
        if (kept !== null) setSetAside(kept);
      });
    return () => {
      open.current = false;
    };
  }, [store]);

  const dropRows = (keep: (entry: ConversationSummary) => boolean) => {
    if (open.current) setEntries((list) => list && list.filter(keep));
  };

  async function reopen(entry: ConversationSummary) {
    const record = await readRecord(store, entry.id);
    if (!record || !open.current) return;
    onRestore(record);
    onClose();
  }

  async function remove(entry: ConversationSummary) {
    // The row goes even when the store fails; it may come back at the next opening.
    await store.deleteConversation(entry.id).catch(() => {});
    dropRows((e) => e.id !== entry.id);
  }

  async function download(entry: ConversationSummary) {
    if (downloadingNow.current) return;
    downloadingNow.current = entry.id;
    setDownloading(entry.id);
    try {
      const record = await readRecord(store, entry.id);
      if (record?.image) saveScreenshot(record.image, screenshotFileName(entry.title, store.now(), record.image));
    } catch (error) {
      console.error('[Tolva] saveScreenshot failed:', error);
    } finally {
      downloadingNow.current = null;
      if (open.current) setDownloading(null);
    }
  }

  async function clearAll() {
    await store.clearHistory().catch(() => {});
    if (!open.current) return;
    setEntries([]);
    setConfirmingClear(false);
  }

  const count = entries?.length ?? 0;
  // The store's clock, the one its times were stamped with.
  const now = store.now();

  const footer =
    count === 0 ? undefined : confirmingClear ? (
      <div className="history-confirm" role="group" aria-label="Clear all history?">
        <span className="history-confirm-question">Clear all history?</span>
        <button type="button" className="secondary-button" onClick={() => setConfirmingClear(false)}>
          Cancel
        </button>
        <button type="button" className="danger-button" onClick={() => void clearAll()}>
          Clear
        </button>
      </div>
    ) : (
      <button type="button" className="text-button history-clear" onClick={() => setConfirmingClear(true)}>
        <Trash2 size={14} strokeWidth={1.75} aria-hidden="true" />
        Clear history
      </button>
    );

  return (
    <SidePanel
      title="History"
      onClose={onClose}
      keyOrder={KEY_ORDER.history}
      consumeEscape
      closeLabel="Close (Esc)"
      icon={<History className="history-heading-icon" size={16} strokeWidth={1.75} aria-hidden="true" />}
      badge={count > 0 ? <span className="history-count">{count}</span> : undefined}
      footer={footer}
    >
      {setAside !== null && (
        <p className="history-notice" role="status">
          {setAsideText(setAside)}
        </p>
      )}
      {entries === null ? (
        <p className="history-loading">Loading…</p>
      ) : count === 0 ? (
        <div className="history-empty">
          <span className="history-empty-tile">
            <History size={20} strokeWidth={1.75} aria-hidden="true" />
          </span>
          <p>{EMPTY_TEXT}</p>
        </div>
      ) : (
        <ul className="history-list">
          {entries.map((entry) => (
            <HistoryRow
              key={entry.id}
              entry={entry}
              now={now}
              downloading={downloading === entry.id}
              onOpen={(e) => void reopen(e)}
              onDownload={(e) => void download(e)}
              onDelete={(e) => void remove(e)}
            />
          ))}
        </ul>
      )}
    </SidePanel>
  );
}
