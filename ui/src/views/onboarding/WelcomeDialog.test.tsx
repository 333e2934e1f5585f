import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KeyRouterProvider } from '../shell/KeyRouterContext';
import { shortcutKeys } from './shortcutKeys';
import { MainKeyProbe } from './testKeys';
import { WelcomeDialog } from './WelcomeDialog';

const FLAG = 'tolva.onboarding.v1.seen';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function renderWelcome(hotkey = 'Ctrl+Shift+B') {
  const seen: string[] = [];
  const tree = (
    <KeyRouterProvider>
      <WelcomeDialog hotkey={hotkey} />
      <MainKeyProbe seen={seen} />
    </KeyRouterProvider>
  );
  const view = render(tree);
  return { seen, rerender: () => view.rerender(tree) };
}

const welcome = (): HTMLElement | null => screen.queryByRole('dialog', { name: 'Welcome to Zenlark' });

describe('welcome dialog', () => {
  it('shows on a first start; Enter dismisses it for good and still reaches the main window', () => {
    const { seen } = renderWelcome();
    expect(welcome()).not.toBeNull();
    expect(screen.getByText('Screenshot → AI answer in three steps')).toBeTruthy();

    fireEvent.keyDown(window, { key: 'Enter' });
    expect(welcome()).toBeNull();
    expect(localStorage.getItem(FLAG)).toBe('1');
    expect(seen).toEqual(['Enter']);

    cleanup();
    renderWelcome();
    expect(welcome()).toBeNull();
  });

  it.each<[string, () => void, string[]]>([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' })), []],
    ['"Start"', () => fireEvent.click(screen.getByRole('button', { name: 'Start' })), []],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('backdrop')), []],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' }), ['Escape']],
  ])('is dismissed by %s', (_way, dismiss, reachingMain) => {
    const { seen } = renderWelcome();
    dismiss();
    expect(welcome()).toBeNull();
    expect(localStorage.getItem(FLAG)).toBe('1');
    expect(seen).toEqual(reachingMain);
  });

  it('leaves other keys alone', () => {
    const { seen } = renderWelcome();
    fireEvent.keyDown(window, { key: '1' });
    expect(welcome()).not.toBeNull();
    expect(seen).toEqual(['1']);
  });

  it.each([
    ['"0"', '0', true],
    ['"true"', 'true', true],
    ['an empty string', '', true],
    ['"1"', '1', false],
  ])('with %s stored, shown = %s', (_label, stored, shown) => {
    localStorage.setItem(FLAG, stored);
    renderWelcome();
    expect(welcome() !== null).toBe(shown);
  });

  it('shows when the storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderWelcome();
    expect(welcome()).not.toBeNull();
    expect(logged).toHaveBeenCalledWith('[Tolva] hasSeenWelcome failed:', expect.any(DOMException));
  });

  it('is dismissed for this page load even when the flag cannot be written', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { rerender } = renderWelcome();
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    expect(welcome()).toBeNull();
    rerender();
    expect(welcome()).toBeNull();
    expect(localStorage.getItem(FLAG)).toBeNull();
  });

  it.each([
    ['Alt+F9', ['Alt', 'F9']],
    ['Ctrl+Shift+B', ['Ctrl', 'Shift', 'B']],
  ])('draws %s as key caps in the first step', (hotkey, caps) => {
    renderWelcome(hotkey);
    const keys = within(screen.getByTestId('welcome-shortcut'))
      .getAllByText(/./)
      .map((cap) => cap.textContent);
    expect(keys).toEqual(caps);
    expect(screen.getByTestId('welcome-shortcut').closest('p')?.textContent).toBe(
      `Press ${caps.join('')} — the window minimizes and the screen freezes.`,
    );
  });
});

describe('shortcutKeys', () => {
  it.each<[unknown, string[]]>([
    ['Alt+F9', ['Alt', 'F9']],
    [' Ctrl + Shift +B ', ['Ctrl', 'Shift', 'B']],
    ['', []],
    [42, []], // a stored value that is not text
    [null, []],
  ])('%j → %j', (hotkey, keys) => {
    expect(shortcutKeys(hotkey)).toEqual(keys);
  });
});
