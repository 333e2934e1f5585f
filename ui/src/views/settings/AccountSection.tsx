import { LogOut, UserRound } from 'lucide-react';
import { useState } from 'react';
import { clearSession, type SessionRecord } from '../../account/session';
import { Section } from './layout';

interface AccountSectionProps {
  account: SessionRecord;
  /** Called once the session is gone; the main window then picks its view again. */
  onSignedOut(): void;
}

export function AccountSection({ account, onSignedOut }: AccountSectionProps) {
  const [signingOut, setSigningOut] = useState(false);

  const signOut = async (): Promise<void> => {
    setSigningOut(true);
    try {
      await clearSession();
    } catch (e) {
      // Nothing is shown: the button simply becomes usable again.
      console.error('[Tolva] clearSession failed:', e);
      setSigningOut(false);
      return;
    }
    onSignedOut();
  };

  return (
    <Section title="Account">
      <div className="account-row">
        <span className="account-avatar" aria-hidden="true">
          <UserRound size={16} strokeWidth={1.75} />
        </span>
        <span className="account-text">
          {account.name !== undefined && <span className="account-name">{account.name}</span>}
          <span className="account-email">{account.email}</span>
        </span>
        <button
          type="button"
          className="secondary-button small"
          title="Sign out"
          disabled={signingOut}
          onClick={() => void signOut()}
        >
          <LogOut size={13} strokeWidth={1.75} aria-hidden="true" />
          Sign out
        </button>
      </div>
    </Section>
  );
}
