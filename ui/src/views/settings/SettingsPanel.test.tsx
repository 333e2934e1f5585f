import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RESPONSE_LANGUAGES } from '../../account/languages';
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
  ])('has no account section with %s', async (_name, secrets) => {
    await renderPanel({ secrets });
    expect(screen.queryByRole('heading', { name: 'Account' })).toBeNull();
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
