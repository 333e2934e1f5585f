import { Search } from 'lucide-react';
import type { ToolIndicator as ToolIndicatorState } from '../../engine/session/state';

/** What the model is doing inside a turn: searching the web or reading a page. */
export function ToolIndicator({ indicator }: { indicator: NonNullable<ToolIndicatorState> }) {
  const what = indicator.kind === 'web' ? 'Searching the web' : 'Reading source';
  return (
    <div className="tool-indicator" role="status" data-testid="tool-indicator">
      <Search className="tool-glass" size={14} strokeWidth={2} aria-hidden="true" />
      <span className="tool-what">{what}</span>
      {indicator.detail !== '' ? (
        <>
          {' · '}
          <span className="tool-detail">{indicator.detail}</span>
        </>
      ) : (
        '…'
      )}
    </div>
  );
}
