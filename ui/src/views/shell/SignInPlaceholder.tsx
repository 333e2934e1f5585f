import { KeyRound } from 'lucide-react';
import { LogoMark } from './LogoMark';

export interface SignInProps {
  /** Called once a session has been stored: the window refreshes. */
  onSignedIn(): void;
  /** Opens the settings panel over this screen. */
  onUseOwnKey(): void;
}

/**
 * The sign-in screen's place: shown over the whole window while no Anthropic key is set
 * and nobody is signed in. The sign-in forms come with their own view; entering a key in
 * the settings panel already leads on to the working view.
 */
export function SignInPlaceholder({ onUseOwnKey }: SignInProps) {
  return (
    <main className="sign-in" data-testid="sign-in-screen">
      <div className="sign-in-aurora" aria-hidden="true">
        <span className="aurora-glow aurora-ice anim-aurora" />
        <span className="aurora-glow aurora-accent anim-aurora-reverse" />
      </div>
      <div className="sign-in-column">
        <div className="sign-in-logo">
          <LogoMark size={56} />
        </div>
        <h1 className="sign-in-heading">Zenlark</h1>
        <p className="sign-in-lead">
          Freeze the screen and ask — a ready AI answer in one click. Sign in to get started.
        </p>
        <button type="button" className="text-button" onClick={onUseOwnKey}>
          <KeyRound size={14} strokeWidth={1.75} aria-hidden="true" />
          Use your own key
        </button>
      </div>
    </main>
  );
}
