import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeServer, listenOnLoopback } from '../../../test/fakes/loopback';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import type { LoginResult } from '../../bridge';
import { KeyRouterProvider } from '../shell/KeyRouterContext';
import { codeDigits } from './codeDigits';
import { emailFailureText, googleFailureText, NO_BACKEND } from './failureText';
import { SignInScreen } from './SignInScreen';

// A local stand-in for the service backend's two e-mail sign-in paths. Replies can be
// held back to watch the screen while a request runs.
interface BackendRequest {
  path: string;
  body: unknown;
}

let server: Server;
let loopbackBase: string;
let requests: BackendRequest[];
let replies: Map<string, { status: number; body: unknown }>;
let gate: Promise<void> | null;
const held = new Set<ServerResponse>();

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const path = req.url ?? '';
      requests.push({ path, body: JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null') });
      const reply = replies.get(path) ?? { status: 404, body: { error: `fake: no reply for ${path}` } };
      const send = (): void => {
        held.delete(res);
        res.writeHead(reply.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(reply.body));
      };
      if (gate) {
        held.add(res);
        void gate.then(send);
      } else send();
    });
  });
  loopbackBase = await listenOnLoopback(server);
  window.__TOLVA_CONFIG__ = { backendBaseUrl: loopbackBase };
});

afterAll(async () => {
  delete window.__TOLVA_CONFIG__;
  await closeServer(server, held);
});

let fake: FakeBridge;
let secrets: Map<string, string>;

beforeEach(() => {
  requests = [];
  gate = null;
  replies = new Map([
    ['/auth/email/start', { status: 200, body: {} }],
    ['/auth/email/verify', { status: 200, body: { token: 'tok-mail', email: 'ada@example.com', name: 'Ada' } }],
  ]);
  secrets = new Map();
  fake = installFakeBridge();
  fake.handle('set_secret', ({ name, value }) => {
    secrets.set(name, value);
    return null;
  });
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  // Replies a test never released.
  for (const res of held) res.destroy();
  held.clear();
});

function renderScreen() {
  const onSignedIn = vi.fn();
  const onUseOwnKey = vi.fn();
  render(
    <KeyRouterProvider>
      <SignInScreen onSignedIn={onSignedIn} onUseOwnKey={onUseOwnKey} />
    </KeyRouterProvider>,
  );
  return { onSignedIn, onUseOwnKey };
}

const button = (name: string): HTMLButtonElement => screen.getByRole('button', { name });
const click = (name: string): void => {
  fireEvent.click(button(name));
};
const alertText = (): string | null => screen.queryByRole('alert')?.textContent ?? null;
const emailInput = (): HTMLInputElement => screen.getByRole('textbox', { name: 'Email' });
const codeInput = (): HTMLInputElement => screen.getByLabelText('6-digit sign-in code');

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

async function openCodeStep(address = 'ada@example.com'): Promise<void> {
  click('Continue with email');
  fireEvent.change(emailInput(), { target: { value: address } });
  click('Send code');
  await screen.findByLabelText('6-digit sign-in code');
}

describe('codeDigits', () => {
  it.each([
    ['042917', '042917'],
    ['4 a2b 9', '429'],
    ['123-456', '123456'],
    ['12345678', '123456'],
    ['abc def', ''],
    ['١٢٣٤٥٦', ''], // other scripts' digits are not code digits
    ['', ''],
  ])('%j keeps %j', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });
});

describe('failure texts', () => {
  it.each<[string, unknown, string]>([
    ['host text as it is', 'Sign-in timed out.', 'Sign-in timed out.'],
    ['an error message', new Error('Local sign-in server error: reset.'), 'Local sign-in server error: reset.'],
    ['an error without a message', new Error(''), "Couldn't sign in. Please try again."],
    ['empty text', '', "Couldn't sign in. Please try again."],
    ['a number', 42, "Couldn't sign in. Please try again."],
    ['nothing', undefined, "Couldn't sign in. Please try again."],
  ])('Google sign-in shows %s', (_label, failure, text) => {
    expect(googleFailureText(failure)).toBe(text);
  });

  it.each<[string, unknown, string]>([
    ['an error message', new Error('That code expired. Send a new one.'), 'That code expired. Send a new one.'],
    ['bare text as the fallback', 'The credential store is locked.', "Couldn't verify the code."],
    ['nothing as the fallback', null, "Couldn't verify the code."],
  ])('e-mail steps show %s', (_label, failure, text) => {
    expect(emailFailureText(failure, "Couldn't verify the code.")).toBe(text);
  });
});

describe('the two sign-in paths in a build with and without a service backend', () => {
  const CHOICES_LEAD = 'Freeze the screen and ask — a ready AI answer in one click. Sign in to get started.';
  const EMAIL_LEAD = "Enter your email and we'll send you a sign-in code.";

  interface SignInPath {
    /** The button that starts the path, with its text while idle. */
    press: string;
    /** Gets to where the button is. */
    open(): void;
    lead: string;
  }

  const google: SignInPath = { press: 'Sign in with Google', open: () => undefined, lead: CHOICES_LEAD };
  const emailCode: SignInPath = {
    press: 'Send code',
    open: () => {
      click('Continue with email');
      fireEvent.change(emailInput(), { target: { value: 'ada@example.com' } });
    },
    lead: EMAIL_LEAD,
  };

  const useBase = (backendBaseUrl: string): void => {
    window.__TOLVA_CONFIG__ = { backendBaseUrl };
  };
  afterEach(() => useBase(loopbackBase));

  it.each([
    ['Sign in with Google', google],
    ['Send code', emailCode],
  ])('with the default base, %s fails at once and nothing is started', (_label, path) => {
    useBase('https://api.zenlark.invalid');
    fake.handle('start_google_login', () => new Promise<never>(() => undefined));
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    try {
      const { onSignedIn, onUseOwnKey } = renderScreen();
      path.open();
      click(path.press);

      // Without waiting: the sentence is there as soon as the press has been handled.
      expect(alertText()).toBe(NO_BACKEND);
      expect(button(path.press).disabled).toBe(false);
      expect(screen.getByText(path.lead)).toBeTruthy();
      expect(fake.callsTo('start_google_login')).toEqual([]);
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(onSignedIn).not.toHaveBeenCalled();

      // The way that works stays at hand.
      if (path === emailCode) click('Other sign-in options');
      click('Use your own key');
      expect(onUseOwnKey).toHaveBeenCalledTimes(1);
    } finally {
      fetchSpy.mockRestore();
    }
  });

  it.each([
    ['Sign in with Google', google, 'Opening browser…'],
    ['Send code', emailCode, 'Sending…'],
  ])('with a set base, %s runs as before', async (_label, path, busyText) => {
    const login = deferred<LoginResult>();
    fake.handle('start_google_login', () => login.promise);
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    const { onSignedIn } = renderScreen();
    path.open();
    click(path.press);
    expect(button(busyText).disabled).toBe(true);
    expect(alertText()).toBeNull();

    if (path === google) {
      expect(fake.callsTo('start_google_login')).toHaveLength(1);
      await act(async () => login.resolve({ token: 'tok-g', email: 'ann@example.com', name: null }));
      await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
      expect(requests).toEqual([]);
    } else {
      await waitFor(() => expect(requests).toEqual([{ path: '/auth/email/start', body: { email: 'ada@example.com' } }]));
      gate = null;
      release();
      await screen.findByLabelText('6-digit sign-in code');
      expect(fake.callsTo('start_google_login')).toEqual([]);
    }
  });
});

describe('Google sign-in', () => {
  it('ignores a second press while the browser is pending, keeps "Use your own key" working, then stores the session', async () => {
    const login = deferred<LoginResult>();
    fake.handle('start_google_login', () => login.promise);
    const { onSignedIn, onUseOwnKey } = renderScreen();

    click('Sign in with Google');
    const busy = button('Opening browser…');
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(button('Continue with email').disabled).toBe(true);
    click('Use your own key');
    expect(onUseOwnKey).toHaveBeenCalledTimes(1);

    await act(async () => login.resolve({ token: 'tok-g', email: 'ann@example.com', name: 'Ann Lee' }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
    expect(fake.callsTo('start_google_login')).toHaveLength(1);
    expect(fake.callsTo('set_secret')).toEqual([
      { name: 'tolvaSession', value: '{"token":"tok-g","email":"ann@example.com","name":"Ann Lee"}' },
    ]);
  });

  it('leaves a null name out of the session', async () => {
    fake.handle('start_google_login', () => ({ token: 'tok-g', email: 'ann@example.com', name: null }));
    const { onSignedIn } = renderScreen();
    click('Sign in with Google');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalled());
    expect(secrets.get('tolvaSession')).toBe('{"token":"tok-g","email":"ann@example.com"}');
  });

  it.each<[string, (f: FakeBridge) => void, string]>([
    [
      'the host fails',
      (f) => f.handle('start_google_login', () => Promise.reject('Sign-in cancelled: access was not granted.')),
      'Sign-in cancelled: access was not granted.',
    ],
    [
      'the credential store refuses the session',
      (f) => {
        f.handle('start_google_login', () => ({ token: 'tok-g', email: 'ann@example.com', name: null }));
        f.handle('set_secret', () => Promise.reject('The credential store is locked.'));
      },
      'The credential store is locked.',
    ],
    [
      'the host returns no token',
      (f) => f.handle('start_google_login', () => ({ token: ' ', email: 'ann@example.com', name: null })),
      "Couldn't sign in. Please try again.",
    ],
  ])('when %s, shows the error and lets the user go on', async (_label, setUp, message) => {
    setUp(fake);
    const { onSignedIn } = renderScreen();
    click('Sign in with Google');
    await waitFor(() => expect(alertText()).toBe(message));
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(secrets.has('tolvaSession')).toBe(false);
    expect(button('Sign in with Google').disabled).toBe(false);

    // Changing step clears the error.
    click('Continue with email');
    expect(alertText()).toBeNull();
  });
});

describe('e-mail sign-in', () => {
  it('sends the trimmed address, verifies the code and stores the session', async () => {
    const { onSignedIn } = renderScreen();
    click('Continue with email');
    const input = emailInput();
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe('you@example.com');
    expect(input.autocomplete).toBe('email');
    expect(screen.getByText("Enter your email and we'll send you a sign-in code.")).toBeTruthy();

    fireEvent.change(input, { target: { value: '  ada@example.com ' } });
    let release!: () => void;
    gate = new Promise<void>((resolve) => (release = resolve));
    click('Send code');
    expect(button('Sending…').disabled).toBe(true);
    await waitFor(() => expect(requests).toHaveLength(1));
    gate = null;
    release();

    const code = await screen.findByLabelText<HTMLInputElement>('6-digit sign-in code');
    expect(requests[0]).toEqual({ path: '/auth/email/start', body: { email: 'ada@example.com' } });
    expect(screen.getByRole('paragraph').textContent).toBe('Enter the 6-digit code we emailed to ada@example.com.');
    expect(document.activeElement).toBe(code);
    expect(code.autocomplete).toBe('one-time-code');
    expect(code.inputMode).toBe('numeric');

    fireEvent.change(code, { target: { value: '042917' } });
    click('Verify & sign in');
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
    expect(requests[1]).toEqual({ path: '/auth/email/verify', body: { email: 'ada@example.com', code: '042917' } });
    expect(fake.callsTo('set_secret')).toEqual([
      { name: 'tolvaSession', value: '{"token":"tok-mail","email":"ada@example.com","name":"Ada"}' },
    ]);
  });

  it('keeps "Send code" disabled for a blank address and sends nothing on Enter', async () => {
    renderScreen();
    click('Continue with email');
    expect(button('Send code').disabled).toBe(true);
    fireEvent.change(emailInput(), { target: { value: '   ' } });
    expect(button('Send code').disabled).toBe(true);
    fireEvent.submit(emailInput());
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(requests).toEqual([]);

    click('Other sign-in options');
    expect(button('Sign in with Google')).toBeTruthy();
  });

  it('shows the backend refusal of a send and stays on the e-mail step', async () => {
    replies.set('/auth/email/start', { status: 400, body: { error: 'Enter a valid e-mail address.' } });
    renderScreen();
    click('Continue with email');
    fireEvent.change(emailInput(), { target: { value: 'ada@' } });
    click('Send code');
    await waitFor(() => expect(alertText()).toBe('Enter a valid e-mail address.'));
    expect(emailInput().value).toBe('ada@');
    expect(button('Send code').disabled).toBe(false);
  });

  it.each([
    ['letters and spaces', '4 a2b 9', '429', true],
    ['five digits', '12345', '12345', true],
    ['six digits', '123456', '123456', false],
    ['a paste of eight digits', '12345678', '123456', false],
    ['a formatted paste', '123-456', '123456', false],
  ])('the code field keeps the digits of %s', async (_label, typed, kept, verifyDisabled) => {
    renderScreen();
    await openCodeStep();
    fireEvent.change(codeInput(), { target: { value: typed } });
    expect(codeInput().value).toBe(kept);
    expect(button('Verify & sign in').disabled).toBe(verifyDisabled);
  });

  it('"Resend code" sends to the same address, empties the code and stays on the code step', async () => {
    renderScreen();
    await openCodeStep(' ada@example.com');
    fireEvent.change(codeInput(), { target: { value: '123' } });
    click('Resend code');
    await waitFor(() => expect(requests).toHaveLength(2));
    await waitFor(() => expect(codeInput().value).toBe(''));
    expect(requests[1]).toEqual({ path: '/auth/email/start', body: { email: 'ada@example.com' } });
    expect(button('Resend code').disabled).toBe(false);
  });

  it('shows a verify refusal, which "Use a different email" clears, keeping the address', async () => {
    replies.set('/auth/email/verify', { status: 400, body: { code: 'bad_code', error: 'Wrong.' } });
    const { onSignedIn } = renderScreen();
    await openCodeStep();
    fireEvent.change(codeInput(), { target: { value: '111111' } });
    click('Verify & sign in');
    await waitFor(() => expect(alertText()).toBe("That code isn't right — check it and try again."));
    expect(codeInput().value).toBe('111111');
    expect(onSignedIn).not.toHaveBeenCalled();

    click('Use a different email');
    expect(alertText()).toBeNull();
    expect(emailInput().value).toBe('ada@example.com');
  });

  it('says "Couldn\'t verify the code." when the credential store refuses the session', async () => {
    fake.handle('set_secret', () => Promise.reject('The credential store is locked.'));
    const { onSignedIn } = renderScreen();
    await openCodeStep();
    fireEvent.change(codeInput(), { target: { value: '042917' } });
    click('Verify & sign in');
    await waitFor(() => expect(alertText()).toBe("Couldn't verify the code."));
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(button('Verify & sign in').disabled).toBe(false);
  });

  it('gives up a send the server never answers after 30 s, with the connection message', async () => {
    renderScreen();
    click('Continue with email');
    fireEvent.change(emailInput(), { target: { value: 'ada@example.com' } });
    gate = new Promise<void>(() => undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      click('Send code');
      await vi.waitUntil(() => requests.length === 1, { interval: 5 });
      await act(async () => {
        vi.advanceTimersByTime(30_000);
      });
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(alertText()).toBe("Can't reach the server. Check your connection."));
    expect(button('Send code').disabled).toBe(false);
    expect(emailInput().value).toBe('ada@example.com');
  });

  describe('a reply that arrives after the user left its step changes nothing', () => {
    /** Holds every backend reply until the returned function releases them. */
    function holdReplies(): () => void {
      let release!: () => void;
      gate = new Promise<void>((resolve) => (release = resolve));
      return () => {
        gate = null;
        release();
      };
    }

    // Until the released replies are out, then a little longer for a client that still listened.
    const settle = async (): Promise<void> => {
      await waitFor(() => expect(held.size).toBe(0));
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 100));
      });
    };

    it.each([
      ['a code sent', { status: 200, body: {} }],
      ['a refusal', { status: 400, body: { error: 'Enter a valid e-mail address.' } }],
    ])('sending, then "Other sign-in options": %s', async (_label, reply) => {
      replies.set('/auth/email/start', reply);
      renderScreen();
      click('Continue with email');
      fireEvent.change(emailInput(), { target: { value: 'ada@example.com' } });
      const release = holdReplies();
      click('Send code');
      await waitFor(() => expect(requests).toHaveLength(1));

      click('Other sign-in options');
      expect(button('Continue with email').disabled).toBe(false);
      release();
      await settle();
      expect(button('Sign in with Google')).toBeTruthy();
      expect(screen.queryByLabelText('6-digit sign-in code')).toBeNull();
      expect(alertText()).toBeNull();

      // Nothing is left running: a new send goes out at once.
      replies.set('/auth/email/start', { status: 200, body: {} });
      click('Continue with email');
      click('Send code');
      await screen.findByLabelText('6-digit sign-in code');
      expect(requests).toHaveLength(2);
    });

    it('"Resend code", then "Use a different email": the e-mail step stays', async () => {
      renderScreen();
      await openCodeStep();
      const release = holdReplies();
      click('Resend code');
      await waitFor(() => expect(requests).toHaveLength(2));

      click('Use a different email');
      release();
      await settle();
      expect(emailInput().value).toBe('ada@example.com');
      expect(button('Send code').disabled).toBe(false);
      expect(screen.queryByLabelText('6-digit sign-in code')).toBeNull();
    });

    it('verifying, then "Use a different email": no session is stored, nobody is signed in', async () => {
      const { onSignedIn } = renderScreen();
      await openCodeStep();
      fireEvent.change(codeInput(), { target: { value: '042917' } });
      const release = holdReplies();
      click('Verify & sign in');
      await waitFor(() => expect(requests).toHaveLength(2));

      click('Use a different email');
      release();
      await settle();
      expect(onSignedIn).not.toHaveBeenCalled();
      expect(fake.callsTo('set_secret')).toEqual([]);
      expect(emailInput()).toBeTruthy();
      expect(alertText()).toBeNull();
    });
  });
});
