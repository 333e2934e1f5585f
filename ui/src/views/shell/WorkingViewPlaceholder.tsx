import { Camera, Link } from 'lucide-react';
import { useRef } from 'react';
import { KeyCap } from './KeyCap';
import { LogoMark } from './LogoMark';

export interface WorkingViewProps {
  shortcut: string;
  onCapture(): void;
}

/**
 * The working view's place below the title bar, in its empty state: the link field and
 * the two ways to start. The capture, actions, conversation and composer come with the
 * capture and chat view.
 */
export function WorkingViewPlaceholder({ shortcut, onCapture }: WorkingViewProps) {
  const linkField = useRef<HTMLInputElement>(null);
  return (
    <main className="working-view" data-testid="working-view">
      <div className="working-column">
        <label className="link-field">
          <Link size={15} strokeWidth={1.75} aria-hidden="true" />
          <input
            ref={linkField}
            type="text"
            aria-label="Link"
            placeholder="Paste a link to an article or video — Zenlark pulls in the text"
            spellCheck={false}
          />
        </label>
        <section className="empty-state">
          <LogoMark size={40} />
          <h2 className="empty-heading">Two ways to start</h2>
          <p className="empty-lead">
            Grab something off your screen, or drop in a link — then pick an action or just ask.
          </p>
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
              <button type="button" className="secondary-button" onClick={() => linkField.current?.focus()}>
                <Link size={14} strokeWidth={2} aria-hidden="true" />
                Paste a link
              </button>
              <span className="t-hint start-foot">articles · videos · docs</span>
            </article>
          </div>
        </section>
      </div>
    </main>
  );
}
