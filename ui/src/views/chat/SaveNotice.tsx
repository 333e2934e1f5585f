import { HardDrive } from 'lucide-react';
import { SAVE_FAILED_TEXT } from '../../engine/session/historySync';

/** A quiet line under the conversation: history could not keep it; the user may try again. */
export function SaveNotice({ onRetry }: { onRetry(): void }) {
  return (
    <div className="save-notice" role="status">
      <HardDrive size={14} strokeWidth={1.75} aria-hidden="true" />
      <span>{SAVE_FAILED_TEXT}</span>
      <button type="button" className="text-button save-notice-retry" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}
