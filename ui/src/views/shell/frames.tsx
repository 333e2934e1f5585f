import { X } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import { useKeyLayer } from './KeyRouterContext';
import { keepTabInside, useModalFocus } from './modalFocus';

interface FrameProps {
  title: string;
  onClose(): void;
  /** Rank among the window's key handlers (KEY_ORDER). */
  keyOrder: number;
  /** Whether Escape stops here or also reaches the main window's own handler. */
  consumeEscape: boolean;
  /** Label and tooltip of the header's close button. */
  closeLabel?: string;
  children?: ReactNode;
}

interface SidePanelProps extends FrameProps {
  /** Drawn before the heading (a symbol or the logo mark). */
  icon?: ReactNode;
  /** Drawn after the heading (a count badge). */
  badge?: ReactNode;
  /** A footer under the scrolling body. */
  footer?: ReactNode;
}

interface DialogProps extends FrameProps {
  /** Replaces the default header (heading and close button) when given. */
  header?: ReactNode;
}

function useEscapeCloses(keyOrder: number, consumeEscape: boolean, onClose: () => void): void {
  useKeyLayer(keyOrder, (e) => {
    if (e.key !== 'Escape') return false;
    onClose();
    return consumeEscape;
  });
}

export function CloseButton({ onClose, label = 'Close' }: { onClose(): void; label?: string }) {
  return (
    <button type="button" className="icon-button frame-close" aria-label={label} title={label} onClick={onClose}>
      <X size={16} strokeWidth={1.75} aria-hidden="true" />
    </button>
  );
}

/** A 420-px panel on the right over a dimmed backdrop (history, settings); modal for focus. */
export function SidePanel({ title, onClose, keyOrder, consumeEscape, closeLabel, icon, badge, footer, children }: SidePanelProps) {
  useEscapeCloses(keyOrder, consumeEscape, onClose);
  const layer = useRef<HTMLElement>(null);
  useModalFocus(layer);
  return (
    <div className="side-panel-layer">
      <div className="backdrop anim-fade-in" data-testid="backdrop" onClick={onClose} />
      <aside
        ref={layer}
        className="side-panel anim-panel-enter"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onKeyDown={keepTabInside}
      >
        <header className="frame-header">
          {icon}
          <h2 className="frame-title">{title}</h2>
          {badge}
          <CloseButton onClose={onClose} label={closeLabel} />
        </header>
        <div className="side-panel-body">{children}</div>
        {footer && <footer className="side-panel-footer">{footer}</footer>}
      </aside>
    </div>
  );
}

/** A centred card over a dimmed, blurred backdrop (welcome, guide). */
export function Dialog({ title, onClose, keyOrder, consumeEscape, closeLabel, header, children }: DialogProps) {
  useEscapeCloses(keyOrder, consumeEscape, onClose);
  const layer = useRef<HTMLElement>(null);
  useModalFocus(layer);
  return (
    <div className="dialog-layer">
      <div className="backdrop backdrop-blur anim-fade-in" data-testid="backdrop" onClick={onClose} />
      <section
        ref={layer}
        className="dialog-card card raised anim-scale-in"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onKeyDown={keepTabInside}
      >
        {header ?? (
          <header className="frame-header">
            <h2 className="frame-title">{title}</h2>
            <CloseButton onClose={onClose} label={closeLabel} />
          </header>
        )}
        {children}
      </section>
    </div>
  );
}
