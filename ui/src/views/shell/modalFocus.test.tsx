import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tabStops } from './modalFocus';
import { renderShell } from './shellTestKit';

const KEY = { anthropicApiKey: 'sk-ant-test' };

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const layer = (name: string): HTMLElement => screen.getByRole('dialog', { name });
const focused = (): Element | null => document.activeElement;

/** Presses the button as a user would: it gets the focus, then the click. */
function press(name: string): HTMLElement {
  const button = screen.getByRole('button', { name });
  act(() => button.focus());
  fireEvent.click(button);
  return button;
}

function tab(shift = false): void {
  fireEvent.keyDown(focused() ?? document.body, { key: 'Tab', shiftKey: shift });
}

// The whole main window is drawn for each case: slow on a loaded machine.
describe('panels and dialogs hold the focus while open', { timeout: 20000 }, () => {
  it.each([
    ['Settings', 'Settings'],
    ['History', 'History'],
    ['What Zenlark can do — list of modes', 'What Zenlark does'],
  ])('%s: focus moves in, Tab goes round inside, focus behind is brought back, and it returns on close', async (button, title) => {
    await renderShell({ secrets: KEY });
    const opener = press(button);
    const panel = layer(title);
    expect(panel.getAttribute('aria-modal')).toBe('true');
    expect(panel.contains(focused())).toBe(true);

    const stops = tabStops(panel);
    expect(stops.length).toBeGreaterThan(0);
    // From the layer itself Shift+Tab goes to its last stop, never behind it.
    tab(true);
    expect(focused()).toBe(stops[stops.length - 1]);
    tab();
    expect(focused()).toBe(stops[0]);
    tab(true);
    expect(focused()).toBe(stops[stops.length - 1]);

    act(() => screen.getByRole('textbox', { name: 'Link' }).focus());
    expect(panel.contains(focused())).toBe(true);

    fireEvent.keyDown(focused() ?? document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: title })).toBeNull();
    expect(focused()).toBe(opener);
  });

  it('the welcome dialog of a first start has the focus, not the window behind it', async () => {
    await renderShell({ secrets: KEY, firstStart: true });
    const welcome = layer('Welcome to Zenlark');
    expect(welcome.contains(focused())).toBe(true);
    const stops = tabStops(welcome);
    act(() => stops[stops.length - 1]!.focus());
    tab();
    expect(focused()).toBe(stops[0]);
  });

  it('a dialog over a panel takes the focus and gives it back to the panel', async () => {
    await renderShell({ secrets: KEY });
    press('Settings');
    const settings = layer('Settings');
    const save = screen.getByRole('button', { name: 'Save' });
    act(() => save.focus());
    // The guide opens over the panel (from the tray or a key in a real session).
    act(() => screen.getByRole('button', { name: 'What Zenlark can do — list of modes' }).click());
    const guide = layer('What Zenlark does');
    expect(guide.contains(focused())).toBe(true);
    fireEvent.keyDown(focused() ?? document.body, { key: 'Escape' });
    expect(focused()).toBe(save);
    expect(settings.contains(focused())).toBe(true);
  });
});
