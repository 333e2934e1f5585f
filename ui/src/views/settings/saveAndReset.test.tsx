import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderPanel } from './settingsTestKit';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const STORED = { hotkey: 'Alt+F9', defaultModel: 'claude-opus-4-7', language: 'Polski', autoDetectContent: true };
const KEYS = { anthropicApiKey: 'sk-ant-old', groqApiKey: 'gsk_old', supadataApiKey: 'sd_old' };

const storedRecord = (): Record<string, unknown> | null => {
  const text = localStorage.getItem('tolva.settings.v1');
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
};
const click = (name: string): void => {
  fireEvent.click(screen.getByRole('button', { name }));
};
const typeKey = (label: string, value: string): void => {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
};
const footerError = (): string | null => screen.queryByRole('alert')?.textContent ?? null;

describe('Save', () => {
  it('writes the record, then the keys, then applies the hotkey, and stays open', async () => {
    const recordAtKeyWrite: unknown[] = [];
    const h = await renderPanel({
      secrets: KEYS,
      host: (fake) => {
        const secrets = new Map<string, string>(Object.entries(KEYS));
        fake.handle('set_secret', ({ name, value }) => {
          recordAtKeyWrite.push(storedRecord());
          if (value === '') secrets.delete(name);
          else secrets.set(name, value);
          return null;
        });
        fake.handle('get_secret', ({ name }) => secrets.get(name) ?? null);
      },
    });
    fireEvent.click(screen.getByRole('radio', { name: /Advanced/ }));
    typeKey('Anthropic API key', '  sk-ant-new  ');
    typeKey('Groq API key', '');
    click('Save');

    await waitFor(() => expect(screen.getByText('Saved')).toBeTruthy());
    const order = h.commands().filter((c) => c === 'set_secret' || c === 'update_hotkey');
    expect(order).toEqual(['set_secret', 'set_secret', 'set_secret', 'update_hotkey']);
    const written = { hotkey: 'Ctrl+Shift+B', defaultModel: 'claude-opus-4-7', language: 'English', autoDetectContent: false };
    expect(recordAtKeyWrite).toEqual([written, written, written]);
    expect(h.sent('set_secret')).toEqual(
      expect.arrayContaining([
        { name: 'anthropicApiKey', value: 'sk-ant-new' },
        { name: 'groqApiKey', value: '' },
        { name: 'supadataApiKey', value: 'sd_old' },
      ]),
    );
    expect(h.sent('update_hotkey')).toEqual([{ hotkey: 'Ctrl+Shift+B' }]);
    expect(h.onClose).not.toHaveBeenCalled();
    expect(footerError()).toBeNull();
  });

  it.each([
    [
      'the keychain refuses a key (text)',
      { failKey: 'The credential store is locked.' },
      "Couldn't save keys to the keychain: The credential store is locked.",
      false,
    ],
    [
      'the host refuses the shortcut',
      { failHotkey: 'Couldn\'t register the shortcut “Alt+F9”: it is held by another program.' },
      'Couldn\'t apply the hotkey: Couldn\'t register the shortcut “Alt+F9”: it is held by another program.',
      true,
    ],
    [
      'the stored shortcut is invalid (an Error)',
      { hotkey: 'F9' },
      "Couldn't apply the hotkey: The hotkey needs at least one modifier and one key, e.g. Ctrl+Shift+B.",
      false,
    ],
  ])('when %s shows the line and keeps what was written before', async (_name, c, line, hotkeySent) => {
    const h = await renderPanel({
      settings: { ...STORED, ...('hotkey' in c ? { hotkey: c.hotkey } : {}) },
      host: (fake) => {
        if ('failKey' in c) {
          fake.handle('set_secret', ({ name }) => {
            if (name === 'groqApiKey') throw c.failKey;
            return null;
          });
        }
        if ('failHotkey' in c) {
          fake.handle('update_hotkey', () => {
            throw c.failHotkey;
          });
        }
      },
    });
    typeKey('Groq API key', 'gsk_new');
    click('Save');

    await waitFor(() => expect(footerError()).toBe(line));
    expect(screen.queryByText('Saved')).toBeNull();
    expect(storedRecord()).toEqual({ ...STORED, ...('hotkey' in c ? { hotkey: c.hotkey } : {}) });
    expect(h.sent('set_secret')).toHaveLength(3);
    expect(h.sent('update_hotkey').length > 0).toBe(hotkeySent);
    expect(h.onClose).not.toHaveBeenCalled();
  });

  it('stops before the keys and the hotkey when the record cannot be written', async () => {
    const h = await renderPanel({ secrets: KEYS });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    typeKey('Anthropic API key', 'sk-ant-new');
    click('Save');
    await waitFor(() => expect(footerError()).toBe("Couldn't save your settings: The quota has been exceeded."));
    expect(h.commands().filter((c) => c === 'set_secret' || c === 'update_hotkey')).toEqual([]);
    expect(h.secrets.get('anthropicApiKey')).toBe('sk-ant-old');
  });

  it('clears the error on the next Save and on editing a key', async () => {
    let refuse = true;
    await renderPanel({
      host: (fake) =>
        fake.handle('update_hotkey', () => {
          if (refuse) throw 'Taken.';
          return null;
        }),
    });
    click('Save');
    await waitFor(() => expect(footerError()).toBe("Couldn't apply the hotkey: Taken."));
    typeKey('Supadata API key', 'sd_1');
    expect(footerError()).toBeNull();

    click('Save');
    await waitFor(() => expect(footerError()).not.toBeNull());
    refuse = false;
    click('Save');
    expect(footerError()).toBeNull();
    await waitFor(() => expect(screen.getByText('Saved')).toBeTruthy());
  });
});

describe('the "Saved" mark', () => {
  async function saveWithFakeTimers(): Promise<void> {
    await renderPanel();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    click('Save');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Saved')).toBeTruthy();
  }

  it('shows for 2 seconds', async () => {
    await saveWithFakeTimers();
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(screen.queryByText('Saved')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText('Saved')).toBeNull();
  });

  it.each([
    ['typing a key', () => typeKey('Anthropic API key', 'x')],
    ['picking a model', () => fireEvent.click(screen.getByRole('radio', { name: /Advanced/ }))],
    ['flipping auto-detect', () => fireEvent.click(screen.getByRole('switch', { name: 'Auto-detect content' }))],
  ])('is cleared at once by %s', async (_name, editIt) => {
    await saveWithFakeTimers();
    editIt();
    expect(screen.queryByText('Saved')).toBeNull();
  });

  it('restarts its 2 seconds on a second Save', async () => {
    await saveWithFakeTimers();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    click('Save');
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.queryByText('Saved')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.queryByText('Saved')).toBeNull();
  });
});

describe('Reset', () => {
  const QUESTION = 'Reset all settings to their defaults? Your API keys will be deleted.';

  it('does nothing when declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const h = await renderPanel({ settings: STORED, secrets: KEYS });
    click('Reset');
    expect(confirm).toHaveBeenCalledWith(QUESTION);
    expect(storedRecord()).toEqual(STORED);
    expect(screen.getByRole('button', { name: 'Response language' }).textContent).toBe('Polski');
    expect((screen.getByLabelText('Anthropic API key') as HTMLInputElement).value).toBe('sk-ant-old');
    expect(h.commands()).not.toContain('delete_secret');
  });

  it('when confirmed shows the defaults and forgets the record and keys at once', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const h = await renderPanel({
      settings: STORED,
      secrets: KEYS,
      host: (fake) => fake.handle('update_hotkey', () => {
        throw 'Taken.';
      }),
    });
    // An error line, a shortcut error and a mark to be cleared.
    click('Save');
    await waitFor(() => expect(footerError()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Record hotkey' }));
    fireEvent.keyDown(window, { key: 'F5' });
    expect(screen.getByText('Unsupported combination: F5')).toBeTruthy();

    click('Reset');
    expect(footerError()).toBeNull();
    expect(screen.queryByText(/^Unsupported combination/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Record hotkey' }).textContent).toContain('CtrlShiftB');
    expect(screen.getByRole('radio', { name: /Standard/ }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('radio', { name: /Advanced/ }).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('button', { name: 'Response language' }).textContent).toBe('English');
    expect(screen.getByRole('switch', { name: 'Auto-detect content' }).getAttribute('aria-checked')).toBe('false');
    for (const label of ['Anthropic API key', 'Groq API key', 'Supadata API key']) {
      expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe('');
    }
    expect(storedRecord()).toBeNull();
    await waitFor(() => expect(h.secrets.size).toBe(0));
    // The host keeps its shortcut until the next Save.
    expect(h.sent('update_hotkey')).toHaveLength(1);
  });

  it('hides the "Saved" mark', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await renderPanel();
    click('Save');
    await waitFor(() => expect(screen.getByText('Saved')).toBeTruthy());
    click('Reset');
    expect(screen.queryByText('Saved')).toBeNull();
  });
});
