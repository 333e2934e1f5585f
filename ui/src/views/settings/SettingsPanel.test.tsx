import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RESPONSE_LANGUAGES } from '../../account/languages';
import type { FakeBridge } from '../../bridge.fake';
import { renderPanel } from './settingsTestKit';

afterEach(cleanup);

const SESSION = { token: 'tok-1', email: 'ada@example.com', name: 'Ada Lovelace' };
const storedRecord = (): Record<string, unknown> | null => {
  const text = localStorage.getItem('tolva.settings.v1');
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};
const button = (name: string | RegExp): HTMLElement => screen.getByRole('button', { name });

describe('layout and closing', () => {
  it('shows the sections in order, the account first when signed in', async () => {
    await renderPanel({ secrets: { tolvaSession: JSON.stringify(SESSION) } });
    const panel = screen.getByRole('dialog', { name: 'Settings' });
    expect(within(panel).getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Account',
      'Response language',
      'Model',
      'Hotkey',
      'Startup',
      'Capture',
      'Your API keys · BYOK',
    ]);
    expect(button('Close (Esc)')).toBeTruthy();
    expect(button('Reset').getAttribute('title')).toBe('Reset to defaults');
  });

  it.each([
    ['no session', {}],
    ['a session with a blank token', { tolvaSession: JSON.stringify({ token: '  ', email: 'a@b.c' }) }],
  ])('shows no account with %s, only the account server', async (_name, secrets) => {
    await renderPanel({ secrets });
    const section = screen.getByRole('region', { name: 'Account' });
    expect(within(section).queryByRole('button', { name: 'Sign out' })).toBeNull();
    expect(within(section).getByLabelText('Account server')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Response language' })).toBeTruthy();
  });

  it.each([
    ['the close button', () => fireEvent.click(button('Close (Esc)'))],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('backdrop'))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('closes with %s and drops unsaved edits', async (_name, close) => {
    const h = await renderPanel({ settings: { language: 'Polski' } });
    fireEvent.click(screen.getByRole('radio', { name: /Advanced/ }));
    fireEvent.change(screen.getByLabelText('Groq API key'), { target: { value: 'gsk_new' } });
    close();
    expect(h.onClose).toHaveBeenCalledTimes(1);
    expect(storedRecord()).toEqual({ language: 'Polski' });
    expect(h.commands()).not.toContain('set_secret');
  });
});

describe('account', () => {
  it('shows the name above the e-mail, or the e-mail alone', async () => {
    await renderPanel({ secrets: { tolvaSession: JSON.stringify(SESSION) } });
    const section = screen.getByRole('region', { name: 'Account' });
    expect(section.textContent).toContain('Ada Lovelace' + 'ada@example.com');
    cleanup();

    await renderPanel({ secrets: { tolvaSession: JSON.stringify({ token: 't', email: 'bo@example.com' }) } });
    expect(screen.getByRole('region', { name: 'Account' }).textContent).toContain('bo@example.com');
    expect(screen.queryByText('Ada Lovelace')).toBeNull();
  });

  it('signs out, then closes the panel', async () => {
    const h = await renderPanel({ secrets: { tolvaSession: JSON.stringify(SESSION) } });
    const signOut = button('Sign out');
    expect(signOut.getAttribute('title')).toBe('Sign out');
    fireEvent.click(signOut);
    expect((signOut as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(h.onClose).toHaveBeenCalledTimes(1));
    expect(h.secrets.has('tolvaSession')).toBe(false);
    expect(h.sent('set_secret')).toEqual([{ name: 'tolvaSession', value: '' }]);
  });

  it('makes the button usable again, silently, when sign-out fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = await renderPanel({
      secrets: { tolvaSession: JSON.stringify(SESSION) },
      host: (fake) =>
        fake.handle('set_secret', () => {
          throw 'The credential store is locked.';
        }),
    });
    const signOut = button('Sign out') as HTMLButtonElement;
    fireEvent.click(signOut);
    await waitFor(() => expect(h.sent('set_secret')).toHaveLength(1));
    await waitFor(() => expect(signOut.disabled).toBe(false));
    expect(h.onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(/locked/)).toBeNull();
  });
});

describe('response language', () => {
  const langButton = (): HTMLElement => button('Response language');
  const options = (): string[] => screen.getAllByRole('option').map((o) => o.textContent ?? '');
  const selected = (): string[] =>
    screen
      .getAllByRole('option')
      .filter((o) => o.getAttribute('aria-selected') === 'true')
      .map((o) => o.textContent ?? '');

  it('lists the 15 languages in order with the current one selected', async () => {
    await renderPanel({ settings: { language: 'Deutsch' } });
    expect(langButton().textContent).toBe('Deutsch');
    fireEvent.click(langButton());
    expect(options()).toEqual(RESPONSE_LANGUAGES.map((l) => l.label));
    expect(selected()).toEqual(['Deutsch']);
  });

  it('lists an unknown stored language first until another is picked', async () => {
    const h = await renderPanel({ settings: { language: 'Klingon' } });
    expect(langButton().textContent).toBe('Klingon');
    fireEvent.click(langButton());
    expect(options()).toEqual(['Klingon', ...RESPONSE_LANGUAGES.map((l) => l.label)]);
    expect(selected()).toEqual(['Klingon']);

    fireEvent.click(screen.getByRole('option', { name: '日本語' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(langButton().textContent).toBe('日本語');
    fireEvent.click(langButton());
    expect(options()).toEqual(RESPONSE_LANGUAGES.map((l) => l.label));

    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(button('Save'));
    await waitFor(() => expect(h.commands()).toContain('update_hotkey'));
    expect(storedRecord()?.language).toBe('日本語');
  });

  it('moves through the list with the arrow keys and picks with Enter', async () => {
    await renderPanel({ settings: { language: 'English' } });
    fireEvent.click(langButton());
    const list = screen.getByRole('listbox');
    expect(document.activeElement?.textContent).toBe('English');
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowDown' });
    fireEvent.keyDown(list, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Español');
    fireEvent.keyDown(list, { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(langButton().textContent).toBe('Español');
    expect(document.activeElement).toBe(langButton());
  });

  it('closes the list on Escape and lets Escape close the panel too', async () => {
    const h = await renderPanel();
    fireEvent.click(langButton());
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('model cards', () => {
  const checked = (): string[] =>
    screen
      .getAllByRole('radio')
      .filter((r) => r.getAttribute('aria-checked') === 'true')
      .map((r) => r.textContent ?? '');

  it.each([
    ['claude-sonnet-4-6', ['StandardFaster · cheaper']],
    ['claude-opus-4-7', ['AdvancedSmarter · sharper']],
    ['claude-3-haiku', []],
  ])('with %s stored marks %j', async (defaultModel, expected) => {
    await renderPanel({ settings: { defaultModel } });
    expect(checked()).toEqual(expected);
  });

  it('marks and saves the clicked card', async () => {
    const h = await renderPanel({ settings: { defaultModel: 'claude-3-haiku' } });
    fireEvent.click(screen.getByRole('radio', { name: /Advanced/ }));
    expect(checked()).toEqual(['AdvancedSmarter · sharper']);
    fireEvent.click(button('Save'));
    await waitFor(() => expect(h.commands()).toContain('update_hotkey'));
    expect(storedRecord()?.defaultModel).toBe('claude-opus-4-7');
  });
});

describe('capture switch', () => {
  it('flips automatic detection in the form, written on Save', async () => {
    const h = await renderPanel();
    const detect = screen.getByRole('switch', { name: 'Auto-detect content' });
    expect(detect.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(detect);
    expect(detect.getAttribute('aria-checked')).toBe('true');
    expect(storedRecord()).toBeNull();
    fireEvent.click(button('Save'));
    await waitFor(() => expect(h.commands()).toContain('update_hotkey'));
    expect(storedRecord()?.autoDetectContent).toBe(true);
  });
});

describe('key fields', () => {
  const status = (label: string): string => {
    const field = screen.getByLabelText(label).closest('.field') as HTMLElement;
    return (field.querySelector('.key-status') as HTMLElement).textContent ?? '';
  };

  it('says "set" or "not set" from what is typed, not what is stored', async () => {
    const h = await renderPanel({ secrets: { groqApiKey: 'gsk_stored' } });
    expect([status('Anthropic API key'), status('Groq API key'), status('Supadata API key')]).toEqual([
      'not set',
      'set',
      'not set',
    ]);
    for (const [typed, expected] of [
      ['sk-ant-typed', 'set'],
      ['   ', 'not set'],
      ['', 'not set'],
    ] as const) {
      fireEvent.change(screen.getByLabelText('Anthropic API key'), { target: { value: typed } });
      expect(status('Anthropic API key')).toBe(expected);
    }
    fireEvent.change(screen.getByLabelText('Groq API key'), { target: { value: '' } });
    expect(status('Groq API key')).toBe('not set');
    expect(h.commands()).not.toContain('set_secret');
  });

  it('hides the key as dots until the eye button, which Tab skips, is pressed', async () => {
    await renderPanel({ secrets: { anthropicApiKey: 'sk-ant-secret' } });
    const input = screen.getByLabelText('Anthropic API key') as HTMLInputElement;
    expect(input.value).toBe('sk-ant-secret');
    expect(input.type).toBe('password');
    expect(input.getAttribute('autocomplete')).toBe('off');
    expect(input.getAttribute('spellcheck')).toBe('false');
    expect(input.placeholder).toBe('sk-ant-…');

    const field = input.closest('.field') as HTMLElement;
    const eye = within(field).getByRole('button', { name: 'Show key' });
    expect(eye.tabIndex).toBe(-1);
    fireEvent.click(eye);
    expect(input.type).toBe('text');
    fireEvent.click(within(field).getByRole('button', { name: 'Hide key' }));
    expect(input.type).toBe('password');
    // Each field has its own eye.
    expect((screen.getByLabelText('Groq API key') as HTMLInputElement).type).toBe('password');
  });

  it('opens each hint link in the browser through the host', async () => {
    const h = await renderPanel();
    for (const [label, url] of [
      ['Anthropic API key', 'https://console.anthropic.com/settings/keys'],
      ['Groq API key', 'https://console.groq.com/keys'],
      ['Supadata API key', 'https://supadata.ai'],
    ] as const) {
      const field = screen.getByLabelText(label).closest('.field') as HTMLElement;
      const link = within(field).getByRole('link');
      const followed = fireEvent.click(link);
      expect(followed).toBe(false);
      await waitFor(() => expect(h.sent('open_url').at(-1)).toEqual({ url }));
    }
    expect(h.sent('open_url')).toHaveLength(3);
  });
});

describe('account server', () => {
  const DEFAULT = 'https://api.zenlark.invalid';
  const withConfig = (fields: Record<string, unknown>): void => {
    window.__TOLVA_CONFIG__ = { backendBaseUrl: DEFAULT, accountServerDefault: DEFAULT, ...fields };
  };
  afterEach(() => {
    delete window.__TOLVA_CONFIG__;
  });
  const serverField = (): HTMLInputElement => screen.getByLabelText('Account server');
  const typeServer = (value: string): void => {
    fireEvent.change(serverField(), { target: { value } });
  };
  const acceptingHost = (fake: FakeBridge): void => {
    fake.handle('set_account_server', ({ address }) => address);
  };

  it('shows the saved address, the build default as placeholder and what saving does', async () => {
    withConfig({ accountServerSaved: 'https://accounts.example.com' });
    await renderPanel();
    expect(serverField().value).toBe('https://accounts.example.com');
    expect(serverField().placeholder).toBe(DEFAULT);
    expect(screen.getByText(/reloads Zenlark when you save/).textContent).toBe(
      "Leave empty for the default. A new address signs you out and reloads Zenlark when you save.",
    );
  });

  it('says so when the environment decides the server', async () => {
    withConfig({ backendBaseUrl: 'http://127.0.0.1:9000', accountServerOverridden: true });
    await renderPanel();
    expect(serverField().value).toBe('');
    expect(screen.getByText(/TOLVA_BACKEND_BASE_URL/).textContent).toBe(
      'TOLVA_BACKEND_BASE_URL is set, so Zenlark uses http://127.0.0.1:9000 and not this address until it is removed.',
    );
  });

  it.each([
    [
      'http://accounts.example.com',
      'Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any other server.',
    ],
    ['https://accounts.example.com/api', "The account server's address can't have a path: give only https:// and the server's name."],
    ['ftp://accounts.example.com', "The account server's address must start with https://."],
  ])('refuses %s under the field and saves nothing', async (typed, sentence) => {
    withConfig({});
    const h = await renderPanel({ host: acceptingHost });
    fireEvent.click(screen.getByRole('radio', { name: /Advanced/ }));
    typeServer(typed);
    fireEvent.click(button('Save'));
    const field = serverField().closest('.field') as HTMLElement;
    await waitFor(() => expect(within(field).getByRole('alert').textContent).toBe(sentence));
    expect(serverField().getAttribute('aria-invalid')).toBe('true');
    for (const cmd of ['set_secret', 'update_hotkey', 'set_account_server'] as const) expect(h.commands()).not.toContain(cmd);
    expect(storedRecord()).toBeNull();
    expect(screen.queryByText('Saved')).toBeNull();

    typeServer(typed + 'x');
    expect(within(field).queryByRole('alert')).toBeNull();
  });

  it('stores a new address last, in the form the host keeps', async () => {
    withConfig({});
    const h = await renderPanel({ host: acceptingHost });
    typeServer('  https://Accounts.Example.com/ ');
    fireEvent.click(button('Save'));
    await screen.findByText('Saved');
    expect(h.sent('set_account_server')).toEqual([{ address: 'https://accounts.example.com' }]);
    const order = h.commands().filter((c) => c !== 'set_hotkey_enabled');
    expect(order[order.length - 1]).toBe('set_account_server');
    expect(order).toContain('update_hotkey');
  });

  it.each([
    ['the saved address, typed again', 'https://accounts.example.com', 'HTTPS://accounts.example.com/'],
    ['an empty field with nothing saved', '', '   '],
  ])('sends nothing for %s', async (_name, saved, typed) => {
    withConfig({ accountServerSaved: saved });
    const h = await renderPanel({ host: acceptingHost });
    typeServer(typed);
    fireEvent.click(button('Save'));
    await screen.findByText('Saved');
    expect(h.commands()).not.toContain('set_account_server');
  });

  it('goes back to the default when a saved address is cleared', async () => {
    withConfig({ accountServerSaved: 'https://accounts.example.com' });
    const h = await renderPanel({ host: acceptingHost });
    typeServer('');
    fireEvent.click(button('Save'));
    await screen.findByText('Saved');
    expect(h.sent('set_account_server')).toEqual([{ address: '' }]);
  });

  it("shows the host's refusal in the footer", async () => {
    withConfig({});
    await renderPanel({
      host: (fake) =>
        fake.handle('set_account_server', () => {
          throw "The app's configuration folder is unknown, so the account server can't be saved.";
        }),
    });
    typeServer('https://accounts.example.com');
    fireEvent.click(button('Save'));
    expect(await screen.findByText(/^Couldn't save the account server/)).toBeTruthy();
    expect(screen.getByText(/^Couldn't save the account server/).textContent).toBe(
      "Couldn't save the account server: The app's configuration folder is unknown, so the account server can't be saved.",
    );
    expect(screen.queryByText('Saved')).toBeNull();
  });
});

describe('an unreadable stored record', () => {
  it('says once that the defaults are in use, and not for a readable record', async () => {
    const first = await renderPanel({ storedText: '{"language":"Deutsch",' });
    const panel = screen.getByRole('dialog', { name: 'Settings' });
    expect(within(panel).getByRole('status').textContent).toBe(
      'Your saved settings could not be read, so the defaults are in use.',
    );
    expect(button('Response language').textContent).toBe('English');
    first.unmount();

    // renderPanel clears storage: keep the record and the mark the first panel left.
    const kept = { ...localStorage };
    const again = await renderPanel({ storedText: '{"language":"Deutsch",' , host: () => {
      for (const [key, value] of Object.entries(kept)) localStorage.setItem(key, value);
    } });
    expect(screen.queryByText(/could not be read/)).toBeNull();
    again.unmount();

    await renderPanel({ settings: { language: 'Deutsch' } });
    expect(screen.queryByText(/could not be read/)).toBeNull();
  });
});
