import { Clock, Download, ImageIcon, Link2, Trash2 } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { ConversationSummary } from '../../history';
import { formatHistoryTime } from './historyTime';

interface HistoryRowProps {
  entry: ConversationSummary;
  /** This row's screenshot is being saved: its download button is dimmed and inert. */
  downloading: boolean;
  now: number;
  onOpen(entry: ConversationSummary): void;
  onDownload(entry: ConversationSummary): void;
  onDelete(entry: ConversationSummary): void;
}

function Thumbnail({ entry }: { entry: ConversationSummary }) {
  if (entry.preview) return <img className="history-thumb" src={entry.preview} alt="" draggable={false} />;
  const Symbol = entry.url ? Link2 : ImageIcon;
  return (
    <span className="history-thumb history-thumb-symbol">
      <Symbol size={16} strokeWidth={1.75} aria-hidden="true" />
    </span>
  );
}

function metaLine(entry: ConversationSummary, now: number): string {
  const time = formatHistoryTime(entry.updatedAt, now);
  return entry.turnCount > 0 ? `${time} · ${entry.turnCount} messages` : time;
}

/** One past session: the row reopens it; the hover tools save its screenshot or delete it. */
export function HistoryRow({ entry, downloading, now, onOpen, onDownload, onDelete }: HistoryRowProps) {
  // The tools sit beside the row's button, but a click must never reach the row as well.
  const tool = (action: (entry: ConversationSummary) => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action(entry);
  };
  return (
    <li className="history-row">
      <button type="button" className="history-open" onClick={() => onOpen(entry)}>
        <Thumbnail entry={entry} />
        <span className="history-text">
          <span className="history-title">{entry.title}</span>
          <span className="history-meta">
            <Clock size={11} strokeWidth={2} aria-hidden="true" />
            <span>{metaLine(entry, now)}</span>
          </span>
        </span>
      </button>
      <span className="history-tools">
        {entry.hasImage && (
          <button
            type="button"
            className={`history-tool${downloading ? ' is-busy' : ''}`}
            tabIndex={-1}
            aria-label="Download screenshot"
            title="Download screenshot"
            aria-busy={downloading || undefined}
            onClick={tool(onDownload)}
          >
            <Download size={14} strokeWidth={1.75} aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          className="history-tool history-delete"
          tabIndex={-1}
          aria-label="Delete entry"
          title="Delete"
          onClick={tool(onDelete)}
        >
          <Trash2 size={14} strokeWidth={1.75} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}
