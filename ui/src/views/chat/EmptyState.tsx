import { Camera, Link } from 'lucide-react';
import { KeyCap } from '../shell/KeyCap';
import { LogoMark } from '../shell/LogoMark';

export interface EmptyStateProps {
  shortcut: string;
  onCapture(): void;
  onPasteLink(): void;
}

/** The two ways to start, shown while there is neither a capture nor a link. */
export function EmptyState({ shortcut, onCapture, onPasteLink }: EmptyStateProps) {
  return (
    <section className="empty-state" data-testid="empty-state">
      <LogoMark size={40} />
      <h2 className="empty-heading">Two ways to start</h2>
      <p className="empty-lead">Grab something off your screen, or drop in a link — then pick an action or just ask.</p>
      <div className="start-cards">
        <article className="start-card card raised">
          <span className="start-icon">
            <Camera size={18} strokeWidth={1.75} aria-hidden="true" />
          </span>
          <h3>Capture a screen area</h3>
          <p>Freeze any frame — even a moving video or a popup that vanishes — and ask.</p>
          <button type="button" className="primary-button" onClick={onCapture}>
            <Camera size={14} strokeWidth={2} aria-hidden="true" />
            Capture
          </button>
          <span className="t-hint start-foot">
            or press <KeyCap>{shortcut}</KeyCap>
          </span>
        </article>
        <article className="start-card card raised">
          <span className="start-icon">
            <Link size={18} strokeWidth={1.75} aria-hidden="true" />
          </span>
          <h3>Analyze a link</h3>
          <p>Paste an article or YouTube URL — Zenlark pulls in the text or transcript. No screenshot needed.</p>
          <button type="button" className="secondary-button" onClick={onPasteLink}>
            <Link size={14} strokeWidth={2} aria-hidden="true" />
            Paste a link
          </button>
          <span className="t-hint start-foot">articles · videos · docs</span>
        </article>
      </div>
    </section>
  );
}
