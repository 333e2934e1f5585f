import { Copy, Minus, Square, X } from 'lucide-react';
import { appWindow } from '../../bridge';
import { useMaximized } from './useMaximized';

// Failures of window operations are ignored: the window simply stays as it was.
const ignore = (): undefined => undefined;

/** Minimize, Maximize/Restore and Close (to the tray) for the frameless main window. */
export function WindowButtons() {
  const maximized = useMaximized();
  const middle = maximized ? 'Restore' : 'Maximize';
  return (
    <div className="window-buttons">
      <button
        type="button"
        className="window-button"
        aria-label="Minimize"
        title="Minimize"
        onClick={() => appWindow.minimize().catch(ignore)}
      >
        <Minus size={15} strokeWidth={1.75} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="window-button"
        aria-label={middle}
        title={middle}
        onClick={() => appWindow.toggleMaximize().catch(ignore)}
      >
        {maximized ? (
          <Copy size={13} strokeWidth={1.75} aria-hidden="true" />
        ) : (
          <Square size={12} strokeWidth={1.75} aria-hidden="true" />
        )}
      </button>
      <button
        type="button"
        className="window-button window-close"
        aria-label="Close"
        title="Close to tray"
        onClick={() => appWindow.close().catch(ignore)}
      >
        <X size={16} strokeWidth={1.75} aria-hidden="true" />
      </button>
    </div>
  );
}
