import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderPanel } from './settingsTestKit';

afterEach(() => {
  cleanup();
  delete window.__TOLVA_CONFIG__;
});

const panelText = (): string => screen.getByRole('dialog', { name: 'Settings' }).textContent ?? '';

describe('settings wording per desktop', () => {
  it.each([
    {
      platform: 'linux',
      startup: 'Launch when you log in',
      note: "Keys are stored locally in your desktop's keyring and sent directly to Anthropic / Groq — never to our servers.",
    },
    {
      platform: 'windows',
      startup: 'Launch on Windows startup',
      note: 'Keys are stored locally in the Windows credential store and sent directly to Anthropic / Groq — never to our servers.',
    },
  ])('names what $platform does', async ({ platform, startup, note }) => {
    window.__TOLVA_CONFIG__ = { platform };
    await renderPanel();
    expect(screen.getByRole('switch', { name: startup })).toBeTruthy();
    expect(screen.getByText(note)).toBeTruthy();
  });

  it('never names Windows on Linux, and calls the Windows key Super', async () => {
    window.__TOLVA_CONFIG__ = { platform: 'linux' };
    await renderPanel({ settings: { hotkey: 'Ctrl+Super+K' } });
    expect(panelText()).not.toMatch(/windows|\bwin\b/i);
    const recorder = screen.getByRole('button', { name: 'Record hotkey' });
    expect(recorder.textContent).toContain('CtrlSuperK');
    expect(panelText()).toContain('Ctrl / Shift / Alt / Super + one key');
  });
});
