import { useEffect } from 'react';
import { forgetStoredSettings } from '../../account/settings';
import { hideOverlay } from '../overlay/captureCommands';
import { reloadPage } from './reloadPage';
import './fault.css';

function faultText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

/** The main window's page after a drawing fault: reload it, or reset the settings and reload. */
export function MainWindowFault({ error }: { error: unknown }) {
  const resetAndReload = (): void => {
    try {
      forgetStoredSettings();
    } catch (e) {
      console.error('[Tolva] resetting settings failed:', e);
    }
    reloadPage();
  };
  const detail = faultText(error);

  return (
    <main className="fault-screen" role="alert" aria-labelledby="fault-title">
      <h1 id="fault-title">Something went wrong</h1>
      <p>
        This window ran into an error and can&apos;t be shown. Reload it; if that does not help,
        reset the settings to their defaults. Your API keys and history are kept.
      </p>
      {detail !== '' && <code className="fault-detail">{detail}</code>}
      <div className="fault-actions">
        <button type="button" className="primary-button" autoFocus onClick={reloadPage}>
          Reload
        </button>
        <button type="button" className="secondary-button" onClick={resetAndReload}>
          Reset settings
        </button>
      </div>
    </main>
  );
}

/** The overlay after a drawing fault: it still goes away with Escape or its button. */
export function OverlayFault() {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') hideOverlay();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  return (
    <main className="fault-screen" role="alert" aria-labelledby="fault-title">
      <h1 id="fault-title">Something went wrong</h1>
      <p>The selection can&apos;t be shown. Press Escape to go back.</p>
      <div className="fault-actions">
        <button type="button" className="secondary-button" onClick={hideOverlay}>
          Close
        </button>
      </div>
    </main>
  );
}
