import { ArrowRight, CircleHelp } from 'lucide-react';
import { useState } from 'react';
import { CloseButton, Dialog } from '../shell/frames';
import { useKeyLayer } from '../shell/KeyRouterContext';
import { KEY_ORDER } from '../shell/keyRouter';
import { LogoMark } from '../shell/LogoMark';
import '../shell/shell.css';
import './onboarding.css';
import { hasSeenWelcome, rememberWelcomeSeen } from './welcomeFlag';
import { WelcomeSteps } from './WelcomeSteps';

/**
 * Shows itself on a first start, over everything else in the main window. The flag is
 * read once per page load; once dismissed it stays away for this load even if the flag
 * could not be written.
 */
export function WelcomeDialog({ hotkey }: { hotkey: string }) {
  const [open, setOpen] = useState(() => !hasSeenWelcome());
  if (!open) return null;
  const dismiss = (): void => {
    rememberWelcomeSeen();
    setOpen(false);
  };
  return <WelcomeCard hotkey={hotkey} onDismiss={dismiss} />;
}

function WelcomeCard({ hotkey, onDismiss }: { hotkey: string; onDismiss(): void }) {
  // Enter dismisses too; like Escape it goes on to the main window's own keys.
  useKeyLayer(KEY_ORDER.welcome, (e) => {
    if (e.key === 'Enter') onDismiss();
    return false;
  });

  const header = (
    <header className="welcome-header">
      <CloseButton onClose={onDismiss} />
      <div className="welcome-logo">
        <LogoMark size={38} />
      </div>
      <h2 className="welcome-heading">Welcome to Zenlark</h2>
      <p className="welcome-lead">Screenshot → AI answer in three steps</p>
    </header>
  );

  return (
    <Dialog
      title="Welcome to Zenlark"
      onClose={onDismiss}
      keyOrder={KEY_ORDER.welcome}
      consumeEscape={false}
      header={header}
    >
      <WelcomeSteps hotkey={hotkey} />
      <footer className="welcome-footer">
        <button type="button" className="primary-button welcome-start" onClick={onDismiss}>
          Start
          <ArrowRight size={15} strokeWidth={2} aria-hidden="true" />
        </button>
        <p className="welcome-hint">
          Not sure what to pick? Click{' '}
          <CircleHelp className="welcome-hint-icon" size={13} strokeWidth={1.75} aria-hidden="true" /> in the
          header for a list of all modes. You can change the hotkey in Settings.
        </p>
      </footer>
    </Dialog>
  );
}
