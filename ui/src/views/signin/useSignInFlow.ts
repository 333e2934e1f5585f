import { useEffect, useRef, useState } from 'react';
import { isBackendSetUp } from '../../account/backend';
import { startEmailSignIn, verifyEmailCode } from '../../account/emailSignIn';
import { signInWithGoogle } from '../../account/googleSignIn';
import { saveSession } from '../../account/session';
import { CODE_LENGTH, codeDigits } from './codeDigits';
import {
  emailFailureText,
  googleFailureText,
  NO_BACKEND,
  SEND_FALLBACK,
  VERIFY_FALLBACK,
} from './failureText';

export type SignInStep = 'choices' | 'email' | 'code';

/** The request that is running; it decides which button shows the spinner. */
export type PendingRequest = 'google' | 'send' | 'verify';

export interface SignInFlow {
  step: SignInStep;
  email: string;
  code: string;
  pending: PendingRequest | null;
  busy: boolean;
  error: string | null;
  /** Bumped each time a code is sent, so the code form opens afresh (and takes focus). */
  codeRound: number;
  setEmail(text: string): void;
  setCode(text: string): void;
  goTo(step: SignInStep): void;
  signInWithGoogle(): void;
  sendCode(): void;
  verifyCode(): void;
}

/** One running request; it stops counting once the user leaves its step. */
interface Attempt {
  kind: PendingRequest;
  controller: AbortController;
  isCurrent(): boolean;
}

export function useSignInFlow(onSignedIn: () => void): SignInFlow {
  const [step, setStep] = useState<SignInStep>('choices');
  const [email, setEmail] = useState('');
  const [code, setCodeText] = useState('');
  const [pending, setPending] = useState<PendingRequest | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [codeRound, setCodeRound] = useState(0);
  // The request that is running. A ref, not state: state updates land after the event, and
  // a second press in between must already see it.
  const running = useRef<Attempt | null>(null);

  // A reply to an e-mail request the user walked away from changes nothing. The Google
  // sign-in has no step to leave: it finishes in the browser.
  function abandonEmailRequest(): boolean {
    const attempt = running.current;
    if (!attempt || attempt.kind === 'google') return false;
    running.current = null;
    attempt.controller.abort();
    return true;
  }

  useEffect(() => () => void abandonEmailRequest(), []);

  // Without a service backend both sign-in paths lead nowhere: say so at once instead of
  // opening the browser on a dead address or blaming the network.
  function refuseWithoutBackend(): boolean {
    if (running.current || isBackendSetUp()) return false;
    setError(NO_BACKEND);
    return true;
  }

  async function run(kind: PendingRequest, task: (attempt: Attempt) => Promise<void>, describe: (e: unknown) => string) {
    if (running.current) return;
    const attempt: Attempt = {
      kind,
      controller: new AbortController(),
      isCurrent: () => running.current === attempt,
    };
    running.current = attempt;
    setPending(kind);
    setError(null);
    try {
      await task(attempt);
    } catch (e) {
      if (attempt.isCurrent()) setError(describe(e));
    } finally {
      if (attempt.isCurrent()) {
        running.current = null;
        setPending(null);
      }
    }
  }

  return {
    step,
    email,
    code,
    pending,
    busy: pending !== null,
    error,
    codeRound,
    setEmail,
    setCode: (text) => setCodeText(codeDigits(text)),
    goTo(next) {
      if (abandonEmailRequest()) setPending(null);
      setStep(next);
      setError(null);
    },
    signInWithGoogle() {
      if (refuseWithoutBackend()) return;
      void run(
        'google',
        async () => {
          await signInWithGoogle();
          onSignedIn();
        },
        googleFailureText,
      );
    },
    sendCode() {
      const address = email.trim();
      if (address === '' || refuseWithoutBackend()) return;
      void run(
        'send',
        async ({ controller, isCurrent }) => {
          await startEmailSignIn(address, controller.signal);
          if (!isCurrent()) return;
          setCodeText('');
          setStep('code');
          setCodeRound((round) => round + 1);
        },
        (e) => emailFailureText(e, SEND_FALLBACK),
      );
    },
    verifyCode() {
      const digits = code.trim();
      if (digits.length < CODE_LENGTH) return;
      void run(
        'verify',
        async ({ controller, isCurrent }) => {
          const record = await verifyEmailCode(email.trim(), digits, controller.signal);
          if (!isCurrent()) return;
          await saveSession(record);
          onSignedIn();
        },
        (e) => emailFailureText(e, VERIFY_FALLBACK),
      );
    },
  };
}
