import { Square } from 'lucide-react';
import type { SessionState } from '../../engine/session/state';

export interface StatusRowProps {
  status: SessionState['status'];
  onStop(): void;
}

/** Work before the answer card exists: reading the link, or transcribing a recording. */
export function StatusRow({ status, onStop }: StatusRowProps) {
  return (
    <div className="status-row card" role="status" data-testid="status-row">
      <div className="status-line">
        <span className="status-dots" aria-hidden="true">
          <span className="anim-bounce" />
          <span className="anim-bounce" />
          <span className="anim-bounce" />
        </span>
        <span className="status-text">
          {status === 'fetching-content' ? 'loading content from the link…' : 'working…'}
        </span>
        <button type="button" className="stop-button" title="Cancel request" onClick={onStop}>
          <Square size={10} strokeWidth={2.5} aria-hidden="true" />
          Stop
        </button>
      </div>
      <div className="status-placeholders" aria-hidden="true">
        <span className="anim-shimmer" />
        <span className="anim-shimmer" />
        <span className="anim-shimmer" />
      </div>
    </div>
  );
}
