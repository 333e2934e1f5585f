import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderPanel, type PanelHarness } from './settingsTestKit';

afterEach(cleanup);

const recorder = (): HTMLElement => screen.getByRole('button', { name: /^(Record hotkey|Press a key combination)$/ });
const isRecording = (): boolean => recorder().getAttribute('aria-label') === 'Press a key combination';
const shownKeys = (): string[] => within(recorder()).queryAllByText(/.+/, { selector: 'kbd' }).map((k) => k.textContent ?? '');

type Press = { key: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean; metaKey?: boolean };

function press(p: Press): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...p });
  fireEvent(window, event);
  return event;
}

async function startRecording(h: PanelHarness): Promise<void> {
  fireEvent.click(recorder());
  expect(isRecording()).toBe(true);
  await waitFor(() => expect(h.sent('set_hotkey_enabled').at(-1)).toEqual({ enabled: false }));
}

describe('recording a shortcut', () => {
  it('shows the stored shortcut as key caps and restores the host shortcut on open', async () => {
    const h = await renderPanel({ settings: { hotkey: 'Ctrl+Alt+K' } });
    expect(shownKeys()).toEqual(['Ctrl', 'Alt', 'K']);
    expect(within(recorder()).getByText('change')).toBeTruthy();
    await waitFor(() => expect(h.sent('set_hotkey_enabled')).toEqual([{ enabled: true }]));
  });

  it('shows "Click to record" for an empty shortcut', async () => {
    await renderPanel({ settings: { hotkey: '' } });
    expect(within(recorder()).getByText('Click to record')).toBeTruthy();
  });

  it.each([
    ['Shift+F5', [{ key: 'F5', shiftKey: true }], 'Shift+F5', null],
    ['Ctrl+Shift+b', [{ key: 'B', ctrlKey: true, shiftKey: true }], 'Ctrl+Shift+B', null],
    ['Super+Alt+7', [{ key: '7', metaKey: true, altKey: true }], 'Alt+Super+7', null],
    // WebKitGTK: the Super key's own press, then a key without metaKey.
    ['Super held, then Ctrl+K', [{ key: 'Super' }, { key: 'k', ctrlKey: true }], 'Ctrl+Super+K', null],
    ['F5 alone', [{ key: 'F5' }], 'Ctrl+Shift+B', 'Unsupported combination: F5'],
    ['a letter alone', [{ key: 'q' }], 'Ctrl+Shift+B', 'Unsupported combination: Q'],
    [
      'Ctrl alone, Ctrl+arrow and Ctrl+Shift+1 (a "!") before Ctrl+J',
      [
        { key: 'Control', ctrlKey: true },
        { key: 'ArrowUp', ctrlKey: true },
        { key: '!', ctrlKey: true, shiftKey: true },
        { key: 'j', ctrlKey: true },
      ],
      'Ctrl+J',
      null,
    ],
  ])('%s', async (_name, presses: Press[], formHotkey, line) => {
    const h = await renderPanel();
    await startRecording(h);
    for (const p of presses.slice(0, -1)) {
      const event = press(p);
      expect(event.defaultPrevented).toBe(true);
      expect(isRecording()).toBe(true);
    }
    press(presses.at(-1) as Press);

    expect(isRecording()).toBe(false);
    // The recorder took every press; the main window saw none.
    expect(h.mainKeys).toEqual([]);
    expect(shownKeys()).toEqual(formHotkey.split('+'));
    if (line === null) expect(screen.queryByText(/^Unsupported combination/)).toBeNull();
    else expect(screen.getByText(line)).toBeTruthy();
    await waitFor(() => expect(h.sent('set_hotkey_enabled').at(-1)).toEqual({ enabled: true }));
    // Recording edits the form only; Save applies it.
    expect(h.commands()).not.toContain('update_hotkey');
  });

  it('leaves Super out once it is released, or when the window lost the keyboard', async () => {
    const h = await renderPanel();
    await startRecording(h);
    press({ key: 'Super' });
    fireEvent(window, new KeyboardEvent('keyup', { bubbles: true, key: 'Super' }));
    press({ key: 'k', ctrlKey: true });
    expect(shownKeys()).toEqual(['Ctrl', 'K']);

    await startRecording(h);
    press({ key: 'Super' });
    fireEvent(window, new FocusEvent('blur'));
    press({ key: 'j', altKey: true });
    expect(shownKeys()).toEqual(['Alt', 'J']);
  });

  it('clears the unsupported line when recording starts again', async () => {
    const h = await renderPanel();
    await startRecording(h);
    press({ key: 'F5' });
    expect(screen.getByText('Unsupported combination: F5')).toBeTruthy();
    fireEvent.click(recorder());
    expect(screen.queryByText('Unsupported combination: F5')).toBeNull();
  });

  it('suspends the host shortcut for exactly the recording', async () => {
    const h = await renderPanel();
    await waitFor(() => expect(h.sent('set_hotkey_enabled')).toHaveLength(1));
    await startRecording(h);
    press({ key: 'Shift', shiftKey: true });
    press({ key: 'x', altKey: true });
    await waitFor(() =>
      expect(h.sent('set_hotkey_enabled')).toEqual([{ enabled: true }, { enabled: false }, { enabled: true }]),
    );
  });

  it('takes Escape while recording; a second Escape closes the panel', async () => {
    const h = await renderPanel({ settings: { hotkey: 'Alt+F9' } });
    await startRecording(h);
    press({ key: 'Escape' });
    expect(isRecording()).toBe(false);
    expect(h.onClose).not.toHaveBeenCalled();
    expect(shownKeys()).toEqual(['Alt', 'F9']);
    await waitFor(() => expect(h.sent('set_hotkey_enabled').at(-1)).toEqual({ enabled: true }));

    expect(h.mainKeys).toEqual([]);
    press({ key: 'Escape' });
    expect(h.onClose).toHaveBeenCalledTimes(1);
    expect(h.mainKeys).toEqual(['Escape']);
  });

  it('restores the host shortcut when the panel goes away mid-recording', async () => {
    const h = await renderPanel();
    await startRecording(h);
    h.unmount();
    await waitFor(() => expect(h.sent('set_hotkey_enabled').at(-1)).toEqual({ enabled: true }));
  });

  it('records the shortcut into the form, which Save then applies', async () => {
    const h = await renderPanel();
    await startRecording(h);
    press({ key: 'F5', shiftKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(h.sent('update_hotkey')).toEqual([{ hotkey: 'Shift+F5' }]));
    expect(JSON.parse(localStorage.getItem('tolva.settings.v1') ?? '{}').hotkey).toBe('Shift+F5');
  });
});
