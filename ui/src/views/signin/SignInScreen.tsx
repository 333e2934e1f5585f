import type { ReactNode } from 'react';
import { LogoMark } from '../shell/LogoMark';
import '../shell/shell.css';
import './signin.css';
import { ChoicesStep, CodeStep, EmailStep } from './SignInSteps';
import { useSignInFlow, type SignInFlow } from './useSignInFlow';

export interface SignInProps {
  /** Called once a session has been stored: the window refreshes. */
  onSignedIn(): void;
  /** Opens the settings panel over this screen. */
  onUseOwnKey(): void;
}

function leadLine(flow: SignInFlow): ReactNode {
  switch (flow.step) {
    case 'choices':
      return 'Freeze the screen and ask — a ready AI answer in one click. Sign in to get started.';
    case 'email':
      return "Enter your email and we'll send you a sign-in code.";
    case 'code':
      return (
        <>
          Enter the 6-digit code we emailed to <strong className="signin-address">{flow.email.trim()}</strong>.
        </>
      );
  }
}

/**
 * Shown over the whole window while no Anthropic key is set and nobody is signed in:
 * Google in the browser, a code by e-mail, or the user's own key in the settings panel.
 */
export function SignInScreen({ onSignedIn, onUseOwnKey }: SignInProps) {
  const flow = useSignInFlow(onSignedIn);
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
        <p className="sign-in-lead">{leadLine(flow)}</p>
        {flow.step === 'choices' && <ChoicesStep flow={flow} onUseOwnKey={onUseOwnKey} />}
        {flow.step === 'email' && <EmailStep flow={flow} />}
        {flow.step === 'code' && <CodeStep key={flow.codeRound} flow={flow} />}
      </div>
    </main>
  );
}
