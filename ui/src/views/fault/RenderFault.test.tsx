import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { Root } from '../shell/startup';
import { reloadPage } from './reloadPage';

// Each window's view draws for real unless a test makes it fail.
const broken = vi.hoisted(() => ({ main: false, overlay: false }));

vi.mock('../shell/MainWindow', () => ({
  MainWindow: () => {
    if (broken.main) throw new TypeError("Cannot read properties of undefined (reading 'split')");
    return <div data-testid="main-window" />;
  },
}));
vi.mock('../overlay/OverlayView', () => ({
  OverlayView: () => {
    if (broken.overlay) throw new Error('bad picture');
    return <div data-testid="overlay-view" />;
  },
}));
vi.mock('./reloadPage', () => ({ reloadPage: vi.fn() }));

const SETTINGS_KEY = 'tolva.settings.v1';
let fake: FakeBridge;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  broken.main = false;
  broken.overlay = false;
  vi.mocked(reloadPage).mockClear();
  localStorage.clear();
  fake = installFakeBridge();
  fake.handle('hide_overlay', () => null);
  fake.handle('delete_secret', () => null);
  // React reports the caught fault too; the test reads only the window's own line.
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  window.location.hash = '';
  fake.uninstall();
});

describe('a fault while drawing the main window', () => {
  it('shows what happened with Reload and Reset settings, and logs the fault', () => {
    broken.main = true;
    render(<Root />);

    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('Something went wrong');
    expect(alert.textContent).toContain("Cannot read properties of undefined (reading 'split')");
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Reload' }));
    expect(errors).toHaveBeenCalledWith('[Tolva] render failed:', expect.any(TypeError), expect.any(String));
  });

  it('Reload reloads and keeps the stored settings', () => {
    broken.main = true;
    localStorage.setItem(SETTINGS_KEY, '{"hotkey":"Alt+F9"}');
    render(<Root />);

    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reloadPage).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(SETTINGS_KEY)).toBe('{"hotkey":"Alt+F9"}');
  });

  it('Reset settings forgets the stored record, keeps the keys and reloads', () => {
    broken.main = true;
    localStorage.setItem(SETTINGS_KEY, '{"hotkey":{"key":"B"}}');
    localStorage.setItem('tolva.onboarding.v1.seen', '1');
    render(<Root />);

    fireEvent.click(screen.getByRole('button', { name: 'Reset settings' }));
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    expect(localStorage.getItem('tolva.onboarding.v1.seen')).toBe('1');
    expect(fake.callsTo('delete_secret')).toEqual([]);
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it('draws the window as usual when nothing fails', () => {
    render(<Root />);
    expect(screen.getByTestId('main-window')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a fault while drawing the overlay', () => {
  it('still lets the user leave with Escape or Close', async () => {
    broken.overlay = true;
    window.location.hash = '#/overlay';
    render(<Root />);
    expect(screen.getByRole('alert').textContent).toContain('Press Escape to go back.');

    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    await waitFor(() => expect(fake.callsTo('hide_overlay')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(fake.callsTo('hide_overlay')).toHaveLength(2));
  });
});
