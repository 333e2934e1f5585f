import type { MouseEvent } from 'react';
import { appWindow } from '../bridge';

function startDrag(e: MouseEvent<HTMLElement>): void {
  // Only the primary button moves the window; the shell ignores failures of window moves.
  if (e.button !== 0) return;
  appWindow.startDragging().catch(() => undefined);
}

/** The main window's view. */
export function MainView() {
  return (
    <div className="main-view" data-testid="main-view">
      <header className="title-bar" data-testid="drag-region" onMouseDown={startDrag}>
        <img src="icons/logo.svg" alt="" />
        <span className="wordmark">Zenlark</span>
      </header>
      <main className="main-body" />
    </div>
  );
}
