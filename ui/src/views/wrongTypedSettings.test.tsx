import 'fake-indexeddb/auto';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderShell } from './shell/shellTestKit';

const KEY = { anthropicApiKey: 'sk-ant-test' };
// What an older build, a hand edit or a broken write may leave under the settings key.
const WRONG_TYPES = { hotkey: { key: 'B' }, defaultModel: 5, language: ['Deutsch'], autoDetectContent: 'yes' };

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

describe('a stored settings record with values of the wrong type', () => {
  it('gives a working main window with the defaults, where Reset works', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const h = await renderShell({ secrets: KEY, settings: WRONG_TYPES });

    const capture = within(screen.getByTestId('drag-region')).getByRole('button', { name: /^Capture/ });
    expect(capture.title).toBe('Hide the window and select a screen area  (Ctrl+Shift+B)');
    await waitFor(() => expect(h.fake.callsTo('update_hotkey')).toEqual([{ hotkey: 'Ctrl+Shift+B' }]));

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const panel = screen.getByRole('dialog', { name: 'Settings' });
    expect(within(panel).getByRole('button', { name: 'Response language' }).textContent).toBe('English');
    expect(within(panel).getByRole('switch', { name: 'Auto-detect content' }).getAttribute('aria-checked')).toBe(
      'false',
    );
    fireEvent.click(within(panel).getByRole('button', { name: 'Reset' }));
    expect(localStorage.getItem('tolva.settings.v1')).toBeNull();
  });

  it('shows the default shortcut in the welcome dialog on a first start', async () => {
    await renderShell({ settings: WRONG_TYPES, firstStart: true });
    const keys = within(screen.getByTestId('welcome-shortcut')).getAllByText(/./);
    expect(keys.map((k) => k.textContent)).toEqual(['Ctrl', 'Shift', 'B']);
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
  });
});
