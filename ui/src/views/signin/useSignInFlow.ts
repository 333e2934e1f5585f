import { useRef, useState } from 'react';
import { startEmailSignIn, verifyEmailCode } from '../../account/emailSignIn';
import { saveLoginResult, saveSession } from '../../account/session';
import { invoke, type LoginResult } from '../../bridge';
import { CODE_LENGTH, codeDigits } from './codeDigits';
import {
  emailFailureText,
  GOOGLE_FAILED,
  googleFailureText,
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

function isUsableLogin(result: unknown): result is LoginResult {
  if (typeof result !== 'object' || result === null) return false;
  const { token, email } = result as Record<string, unknown>;
  return typeof token === 'string' && token.trim() !== '' && typeof email === 'string';
}

export function useSignInFlow(onSignedIn: () => void): SignInFlow {
  const [step, setStep] = useState<SignInStep>('choices');
  const [email, setEmail] = useState('');
  const [code, setCodeText] = useState('');
  const [pending, setPending] = useState<PendingRequest | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [codeRound, setCodeRound] = useState(0);
  // State updates land after the event; the ref stops a second press in between.
  const running = useRef(false);

  async function run(kind: PendingRequest, task: () => Promise<void>, describe: (e: unknown) => string) {
    if (running.current) return;
    running.current = true;
    setPending(kind);
    setError(null);
    try {
      await task();
    } catch (e) {
      setError(describe(e));
    } finally {
      running.current = false;
      setPending(null);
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
      setStep(next);
      setError(null);
    },
    signInWithGoogle() {
      void run(
        'google',
        async () => {
          const result: unknown = await invoke('start_google_login');
          if (!isUsableLogin(result)) throw GOOGLE_FAILED;
          await saveLoginResult(result);
          onSignedIn();
        },
        googleFailureText,
      );
    },
    sendCode() {
      const address = email.trim();
      if (address === '') return;
      void run(
        'send',
        async () => {
          await startEmailSignIn(address);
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
        async () => {
          const record = await verifyEmailCode(email.trim(), digits);
          await saveSession(record);
          onSignedIn();
        },
        (e) => emailFailureText(e, VERIFY_FALLBACK),
      );
    },
  };
}
