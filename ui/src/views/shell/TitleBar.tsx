import { Camera, Check, CircleHelp, History, Settings } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { appWindow } from '../../bridge';
import { KeyCap } from './KeyCap';
import { LogoMark } from './LogoMark';
import { WindowButtons } from './WindowButtons';

export interface TitleBarProps {
  shortcut: string;
  copied: boolean;
  onCapture(): void;
  onHistory(): void;
  onGuide(): void;
  onSettings(): void;
}

// The bar, logo and wordmark move the window; its buttons do not.
function startDrag(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest('button')) return;
  appWindow.startDragging().catch(() => undefined);
}

export function captureTooltip(shortcut: string): string {
  return `Hide the window and select a screen area  (${shortcut})`;
}

function IconButton({ label, onClick, children }: { label: string; onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className="icon-button" aria-label={label} title={label} onClick={onClick}>
      {children}
    </button>
  );
}

export function TitleBar({ shortcut, copied, onCapture, onHistory, onGuide, onSettings }: TitleBarProps) {
  return (
    <header className="title-bar" data-testid="drag-region" onMouseDown={startDrag}>
      <div className="title-brand">
        <LogoMark size={22} />
        <span className="wordmark">Zenlark</span>
        <span className="tagline">Freeze the screen and ask</span>
      </div>
      <div className="title-actions">
        {copied && (
          <span className="copied-mark" role="status">
            <Check size={13} strokeWidth={2.25} aria-hidden="true" />
            Copied
          </span>
        )}
        <button type="button" className="capture-button" title={captureTooltip(shortcut)} onClick={onCapture}>
          <Camera size={14} strokeWidth={2} aria-hidden="true" />
          <span>Capture</span>
          <KeyCap>{shortcut}</KeyCap>
        </button>
        <span className="title-divider" aria-hidden="true" />
        <IconButton label="History" onClick={onHistory}>
          <History size={16} strokeWidth={1.75} aria-hidden="true" />
        </IconButton>
        <IconButton label="What Zenlark can do — list of modes" onClick={onGuide}>
          <CircleHelp size={16} strokeWidth={1.75} aria-hidden="true" />
        </IconButton>
        <IconButton label="Settings" onClick={onSettings}>
          <Settings size={16} strokeWidth={1.75} aria-hidden="true" />
        </IconButton>
        <span className="title-divider" aria-hidden="true" />
        <WindowButtons />
      </div>
    </header>
  );
}
