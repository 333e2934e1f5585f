import { LogOut, UserRound } from 'lucide-react';
import { useState } from 'react';
import { clearSession, type SessionRecord } from '../../account/session';
import { AccountServerField } from './AccountServerField';
import { Section } from './layout';

interface AccountSectionProps {
  /** The signed-in account, or null: the section then holds only the server's address. */
  account: SessionRecord | null;
  /** Called once the session is gone; the main window then picks its view again. */
  onSignedOut(): void;
  server: string;
  serverError: string | null;
  onServerChange(value: string): void;
}

export function AccountSection({ account, onSignedOut, server, serverError, onServerChange }: AccountSectionProps) {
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
      {account !== null && <AccountRow account={account} signingOut={signingOut} onSignOut={() => void signOut()} />}
      <AccountServerField value={server} error={serverError} onChange={onServerChange} />
    </Section>
  );
}

function AccountRow({
  account,
  signingOut,
  onSignOut,
}: {
  account: SessionRecord;
  signingOut: boolean;
  onSignOut(): void;
}) {
  return (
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
        onClick={onSignOut}
      >
        <LogOut size={13} strokeWidth={1.75} aria-hidden="true" />
        Sign out
      </button>
    </div>
  );
}
