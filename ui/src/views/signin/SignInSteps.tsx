import { ChevronLeft, KeyRound, Mail } from 'lucide-react';
import type { FormEvent } from 'react';
import { CodeEntry } from './CodeEntry';
import { CODE_LENGTH } from './codeDigits';
import { ErrorBox, Spinner } from './feedback';
import { GoogleMark } from './GoogleMark';
import type { SignInFlow } from './useSignInFlow';

function submitWith(action: () => void) {
  return (e: FormEvent<HTMLFormElement>): void => {
    e.preventDefault();
    action();
  };
}

export function ChoicesStep({ flow, onUseOwnKey }: { flow: SignInFlow; onUseOwnKey(): void }) {
  const googleBusy = flow.pending === 'google';
  return (
    <div className="signin-form">
      <button
        type="button"
        className="primary-button signin-wide"
        disabled={flow.busy}
        onClick={flow.signInWithGoogle}
      >
        {googleBusy ? (
          <>
            <Spinner />
            Opening browser…
          </>
        ) : (
          <>
            <span className="google-mark-chip">
              <GoogleMark size={14} />
            </span>
            Sign in with Google
          </>
        )}
      </button>
      <button
        type="button"
        className="secondary-button signin-wide"
        disabled={flow.busy}
        onClick={() => flow.goTo('email')}
      >
        <Mail size={15} strokeWidth={1.75} aria-hidden="true" />
        Continue with email
      </button>
      <ErrorBox message={flow.error} />
      {/* Never disabled: the settings panel is a way out while the browser is pending. */}
      <button type="button" className="text-button signin-own-key" onClick={onUseOwnKey}>
        <KeyRound size={14} strokeWidth={1.75} aria-hidden="true" />
        Use your own key
      </button>
    </div>
  );
}

export function EmailStep({ flow }: { flow: SignInFlow }) {
  const sending = flow.pending === 'send';
  return (
    // noValidate: the backend judges the address and its message is the one shown.
    <form className="signin-form" noValidate onSubmit={submitWith(flow.sendCode)}>
      <input
        className="signin-input"
        type="email"
        name="email"
        aria-label="Email"
        placeholder="you@example.com"
        autoComplete="email"
        autoFocus
        spellCheck={false}
        value={flow.email}
        onChange={(e) => flow.setEmail(e.target.value)}
      />
      <button
        type="submit"
        className="primary-button signin-wide"
        disabled={flow.busy || flow.email.trim() === ''}
      >
        {sending ? (
          <>
            <Spinner />
            Sending…
          </>
        ) : (
          'Send code'
        )}
      </button>
      <ErrorBox message={flow.error} />
      <button type="button" className="text-button" onClick={() => flow.goTo('choices')}>
        <ChevronLeft size={14} strokeWidth={1.75} aria-hidden="true" />
        Other sign-in options
      </button>
    </form>
  );
}

export function CodeStep({ flow }: { flow: SignInFlow }) {
  const verifying = flow.pending === 'verify';
  return (
    <form className="signin-form" onSubmit={submitWith(flow.verifyCode)}>
      <CodeEntry value={flow.code} onChange={flow.setCode} />
      <button
        type="submit"
        className="primary-button signin-wide"
        disabled={flow.busy || flow.code.length < CODE_LENGTH}
      >
        {verifying ? (
          <>
            <Spinner />
            Verifying…
          </>
        ) : (
          'Verify & sign in'
        )}
      </button>
      <ErrorBox message={flow.error} />
      <div className="signin-links">
        <button type="button" className="text-button" disabled={flow.busy} onClick={flow.sendCode}>
          Resend code
        </button>
        <span aria-hidden="true">·</span>
        <button type="button" className="text-button" onClick={() => flow.goTo('email')}>
          Use a different email
        </button>
      </div>
    </form>
  );
}
