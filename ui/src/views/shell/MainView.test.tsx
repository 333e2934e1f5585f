import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadApiKeys, saveApiKeys } from '../../account/apiKeys';
import { clearSession, loadSession } from '../../account/session';
import { MainWindow } from './MainWindow';
import { installShellHost, renderShell, type ShellHarness } from './shellTestKit';
import type { ActionKey, SessionKeyState } from './sessionSlot';

const KEY = { anthropicApiKey: 'sk-ant-test' };
const SESSION = { tolvaSession: JSON.stringify({ token: 'tok-1', email: 'ada@example.com' }) };
const GUIDE_BUTTON = 'What Zenlark can do — list of modes';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const titleBar = (): HTMLElement | null => screen.queryByTestId('drag-region');
const signIn = (): HTMLElement | null => screen.queryByTestId('sign-in-screen');
const panel = (name: string): HTMLElement | null => screen.queryByRole('dialog', { name });
const click = (name: string): void => {
  fireEvent.click(screen.getByRole('button', { name }));
};

describe('view choice', () => {
  it('shows the welcome dialog over the sign-in screen on a first start, and Enter dismisses it', async () => {
    await renderShell({ firstStart: true });
    expect(signIn()).not.toBeNull();
    expect(screen.getByRole('dialog', { name: 'Welcome to Zenlark' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(screen.queryByRole('dialog', { name: 'Welcome to Zenlark' })).toBeNull();
    expect(localStorage.getItem('tolva.onboarding.v1.seen')).toBe('1');
  });

  it.each([
    ['nothing stored', 'sign-in', {}],
    ['a key made only of blanks', 'sign-in', { anthropicApiKey: '   ' }],
    ['a session with a blank token', 'sign-in', { tolvaSession: JSON.stringify({ token: ' ', email: 'a@b.c' }) }],
    ['an Anthropic key', 'working', KEY],
    ['a session', 'working', SESSION],
  ])('with %s shows the %s view', async (_name, view, secrets) => {
    await renderShell({ secrets });
    if (view === 'sign-in') {
      expect(signIn()).not.toBeNull();
      expect(titleBar()).toBeNull();
      expect(screen.queryByTestId('working-view')).toBeNull();
    } else {
      expect(signIn()).toBeNull();
      expect(titleBar()).not.toBeNull();
      expect(screen.getByTestId('working-view')).toBeTruthy();
    }
  });

  it('switches to the working view when the settings panel opened from sign-in closes after a key was saved', async () => {
    const h = await renderShell();
    click('Use your own key');
    expect(panel('Settings')).not.toBeNull();
    expect(signIn()).not.toBeNull();

    await act(() => saveApiKeys({ anthropicApiKey: '  sk-new  ' }));
    expect(h.secrets.get('anthropicApiKey')).toBe('sk-new');
    expect(signIn()).not.toBeNull();

    fireEvent.click(within(panel('Settings') as HTMLElement).getByRole('button', { name: 'Close (Esc)' }));
    expect(panel('Settings')).toBeNull();
    expect(signIn()).toBeNull();
    expect(titleBar()).not.toBeNull();
  });

  it('re-evaluates the AI mode when the window gets focus', async () => {
    await renderShell();
    await act(() => saveApiKeys({ anthropicApiKey: 'sk-new' }));
    expect(signIn()).not.toBeNull();
    fireEvent.focus(window);
    expect(titleBar()).not.toBeNull();
  });

  it('falls back to sign-in when an expired session is cleared and refresh is called', async () => {
    const h = await renderShell({ secrets: SESSION });
    expect(titleBar()).not.toBeNull();
    await act(async () => {
      await clearSession();
      h.ops.refresh();
    });
    expect(signIn()).not.toBeNull();
    expect(h.secrets.has('tolvaSession')).toBe(false);
  });
});

describe('start of the main view', () => {
  it('applies the stored shortcut once, in either view', async () => {
    for (const secrets of [{}, KEY]) {
      const h = await renderShell({ secrets, settings: { hotkey: 'Alt+F9' } });
      await waitFor(() => expect(h.fake.callsTo('update_hotkey')).toEqual([{ hotkey: 'Alt+F9' }]));
      cleanup();
    }
  });

  it('only logs a refused shortcut', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await renderShell({
      secrets: KEY,
      host: (fake) =>
        fake.handle('update_hotkey', () => {
          throw 'The shortcut Ctrl+Shift+B is taken by another program.';
        }),
    });
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith(
        '[Tolva] applyHotkey on mount failed:',
        'The shortcut Ctrl+Shift+B is taken by another program.',
      ),
    );
    expect(titleBar()).not.toBeNull();
  });
});

describe('title bar', () => {
  it('shows the brand and the stored shortcut on the Capture button and in its tooltip', async () => {
    await renderShell({ secrets: KEY, settings: { hotkey: 'Alt+F9' } });
    const bar = titleBar() as HTMLElement;
    expect(within(bar).getByText('Zenlark')).toBeTruthy();
    expect(within(bar).getByText('Freeze the screen and ask')).toBeTruthy();
    const capture = within(bar).getByRole('button', { name: /^Capture/ });
    expect(capture.title).toBe('Hide the window and select a screen area  (Alt+F9)');
    expect(within(capture).getByText('Alt+F9').tagName).toBe('KBD');
  });

  it('Capture asks the host for the overlay; a failure goes to the session controller', async () => {
    const h = await renderShell({ secrets: KEY });
    const capture = within(titleBar() as HTMLElement).getByRole('button', { name: /^Capture/ });
    fireEvent.click(capture);
    await waitFor(() => expect(h.fake.callsTo('show_overlay')).toHaveLength(1));

    h.fake.handle('show_overlay', () => {
      throw 'No monitor is under the pointer.';
    });
    fireEvent.click(capture);
    await waitFor(() => expect(h.session.reportError).toHaveBeenCalledWith('No monitor is under the pointer.'));
    expect(h.session.reportError).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['History', 'History', 'Close (Esc)'],
    [GUIDE_BUTTON, 'What Zenlark does', 'Close'],
    ['Settings', 'Settings', 'Close (Esc)'],
  ])('"%s" opens "%s", which closes by its close button and by its backdrop', async (button, name, closeLabel) => {
    await renderShell({ secrets: KEY });
    expect(screen.getByRole('button', { name: button }).title).toBe(button);

    click(button);
    fireEvent.click(within(panel(name) as HTMLElement).getByRole('button', { name: closeLabel }));
    expect(panel(name)).toBeNull();

    click(button);
    fireEvent.click(screen.getByTestId('backdrop'));
    expect(panel(name)).toBeNull();
    expect(titleBar()).not.toBeNull();
  });

  it('re-reads the shown shortcut when the settings panel closes, not before', async () => {
    await renderShell({ secrets: KEY });
    const capture = (): HTMLElement => within(titleBar() as HTMLElement).getByRole('button', { name: /^Capture/ });
    click('Settings');
    localStorage.setItem('tolva.settings.v1', JSON.stringify({ hotkey: 'Ctrl+Alt+K' }));
    expect(capture().title).toContain('(Ctrl+Shift+B)');
    fireEvent.click(screen.getByTestId('backdrop'));
    expect(capture().title).toBe('Hide the window and select a screen area  (Ctrl+Alt+K)');
  });

  it('shows "Copied" for two seconds after a copy', async () => {
    const h = await renderShell({ secrets: KEY });
    vi.useFakeTimers();
    act(() => h.ops.markCopied());
    expect(screen.getByText('Copied')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.queryByText('Copied')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Copied')).toBeNull();
  });

  it('keeps "Copied" until two seconds after the second of two copies one second apart', async () => {
    const h = await renderShell({ secrets: KEY });
    vi.useFakeTimers();
    act(() => h.ops.markCopied());
    act(() => vi.advanceTimersByTime(1000));
    act(() => h.ops.markCopied());
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.queryByText('Copied')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Copied')).toBeNull();
  });
});

describe('window buttons', () => {
  it('the middle button follows the maximised state, asked at first draw and after each resize', async () => {
    let maximized = false;
    const h = await renderShell({ secrets: KEY, host: (fake) => fake.handle('window_is_maximized', () => maximized) });
    await waitFor(() => expect(h.fake.listenerIds('window-resized')).toHaveLength(1));
    expect(await screen.findByRole('button', { name: 'Maximize' })).toBeTruthy();
    expect(h.fake.callsTo('window_is_maximized')).toHaveLength(1);

    maximized = true;
    act(() => h.fake.emit('window-resized', { width: 1920, height: 1080 }));
    expect(await screen.findByRole('button', { name: 'Restore' })).toBeTruthy();

    maximized = false;
    act(() => h.fake.emit('window-resized', { width: 900, height: 720 }));
    expect(await screen.findByRole('button', { name: 'Maximize' })).toBeTruthy();
    expect(h.fake.callsTo('window_is_maximized')).toHaveLength(3);
  });

  it('minimise, toggle maximise and close act on the window', async () => {
    const h = await renderShell({ secrets: KEY });
    click('Minimize');
    click('Maximize');
    const close = screen.getByRole('button', { name: 'Close' });
    expect(close.title).toBe('Close to tray');
    fireEvent.click(close);
    await waitFor(() => expect(h.fake.callsTo('window_close')).toHaveLength(1));
    expect(h.fake.callsTo('window_minimize')).toHaveLength(1);
    expect(h.fake.callsTo('window_toggle_maximize')).toHaveLength(1);
  });

  it('ignores failing window operations', async () => {
    const errors = vi.spyOn(console, 'error');
    const h = await renderShell({ secrets: KEY });
    for (const cmd of ['window_minimize', 'window_toggle_maximize', 'window_close'] as const) {
      h.fake.handle(cmd, () => {
        throw 'The window manager refused.';
      });
    }
    click('Minimize');
    click('Maximize');
    click('Close');
    await waitFor(() => expect(h.fake.callsTo('window_close')).toHaveLength(1));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(errors).not.toHaveBeenCalled();
    expect(titleBar()).not.toBeNull();
  });

  it('moves the window from the bar with the primary button, never from its buttons', async () => {
    const h = await renderShell({ secrets: KEY });
    const bar = titleBar() as HTMLElement;
    fireEvent.mouseDown(bar, { button: 2 });
    fireEvent.mouseDown(bar, { button: 1 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Settings' }), { button: 0 });
    fireEvent.mouseDown(within(bar).getByText('Capture'), { button: 0 });
    fireEvent.mouseDown(within(bar).getByText('Zenlark'), { button: 0 });
    fireEvent.mouseDown(bar, { button: 0 });
    await waitFor(() => expect(h.fake.callsTo('window_start_drag')).toHaveLength(2));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(h.fake.callsTo('window_start_drag')).toHaveLength(2);
  });
});

describe('resize grips', () => {
  it('eight grips, also on the sign-in screen, resize in their direction on a primary press only', async () => {
    const h = await renderShell();
    expect(signIn()).not.toBeNull();
    const grips = [...document.querySelectorAll<HTMLElement>('[data-direction]')];
    expect(grips.map((g) => g.dataset.direction)).toEqual([
      'North',
      'South',
      'West',
      'East',
      'NorthWest',
      'NorthEast',
      'SouthWest',
      'SouthEast',
    ]);
    for (const grip of grips) {
      fireEvent.mouseDown(grip, { button: 2 });
      fireEvent.mouseDown(grip, { button: 0 });
    }
    await waitFor(() => expect(h.fake.callsTo('window_start_resize_drag')).toHaveLength(8));
    expect(h.fake.callsTo('window_start_resize_drag').map((a) => a.direction)).toEqual(
      grips.map((g) => g.dataset.direction),
    );
  });
});

describe('host events', () => {
  it('hands each capture to the session controller, also while signed out; a non-string is no image', async () => {
    const h = await renderShell();
    act(() => h.fake.emit('image-captured', '/9j/4AAQ'));
    act(() => h.fake.emit('image-captured', 42));
    expect(h.session.startNewCapture.mock.calls).toEqual([['/9j/4AAQ'], [null]]);
  });

  it('a capture that failed without a caller puts its sentence in the error line; a non-string is ignored', async () => {
    const h = await renderShell({ secrets: KEY });
    act(() => h.fake.emit('capture-failed', 'Screen capture was not allowed.'));
    act(() => h.fake.emit('capture-failed', 42));
    expect(h.session.reportError.mock.calls).toEqual([['Screen capture was not allowed.']]);
  });

  it('"open-settings" opens the settings panel over the sign-in screen', async () => {
    const h = await renderShell();
    act(() => h.fake.emit('open-settings', null));
    expect(panel('Settings')).not.toBeNull();
    expect(signIn()).not.toBeNull();
  });

  it('stops listening when the window goes away', async () => {
    const h = await renderShell({ secrets: KEY });
    h.unmount();
    await waitFor(() => {
      for (const event of ['image-captured', 'capture-failed', 'open-settings', 'window-resized']) {
        expect(h.fake.listenerIds(event)).toEqual([]);
      }
    });
  });
});

function setState(h: ShellHarness, state: Partial<SessionKeyState>): void {
  Object.assign(h.session.state, state);
}

describe('Escape', () => {
  interface EscapeCase {
    name: string;
    open: string[];
    state: Partial<SessionKeyState>;
    stillOpen: string[];
    cancels: number;
    closesPicker: number;
  }
  const PANEL = { History: 'History', Settings: 'Settings', [GUIDE_BUTTON]: 'What Zenlark does' };
  const cases: EscapeCase[] = [
    { name: 'history open, request running: closes history, request goes on', open: ['History'], state: { busy: true }, stillOpen: [], cancels: 0, closesPicker: 0 },
    { name: 'settings open, request running: closes settings and cancels', open: ['Settings'], state: { busy: true }, stillOpen: [], cancels: 1, closesPicker: 0 },
    { name: 'guide open, request running: closes the guide only', open: [GUIDE_BUTTON], state: { busy: true }, stillOpen: [], cancels: 0, closesPicker: 0 },
    { name: 'settings open, picker open while running: closes settings only', open: ['Settings'], state: { busy: true, pickerOpen: true }, stillOpen: [], cancels: 0, closesPicker: 0 },
    { name: 'nothing open, picker open: closes the picker', open: [], state: { pickerOpen: true }, stillOpen: [], cancels: 0, closesPicker: 1 },
    { name: 'history and settings open: closes history only', open: ['Settings', 'History'], state: { busy: true }, stillOpen: ['Settings'], cancels: 0, closesPicker: 0 },
    { name: 'guide over settings: closes the guide only', open: ['Settings', GUIDE_BUTTON], state: {}, stillOpen: ['Settings'], cancels: 0, closesPicker: 0 },
    { name: 'nothing open, request running: cancels', open: [], state: { busy: true }, stillOpen: [], cancels: 1, closesPicker: 0 },
    { name: 'nothing open, idle: does nothing', open: [], state: {}, stillOpen: [], cancels: 0, closesPicker: 0 },
  ];

  it.each(cases)('$name', async ({ open, state, stillOpen, cancels, closesPicker }) => {
    const h = await renderShell({ secrets: KEY });
    for (const button of open) click(button);
    setState(h, state);

    fireEvent.keyDown(document.body, { key: 'Escape' });

    for (const button of open) {
      const name = PANEL[button as keyof typeof PANEL];
      expect(panel(name) !== null).toBe(stillOpen.includes(button));
    }
    expect(h.session.cancelRunning).toHaveBeenCalledTimes(cancels);
    expect(h.session.closePicker).toHaveBeenCalledTimes(closesPicker);
  });
});

describe('action keys', () => {
  const CONTENT = { contentPresent: true };
  const cases: [string, string, Partial<SessionKeyState>, 'body' | 'link field' | 'history open', ActionKey | null][] = [
    ['"3" with content', '3', CONTENT, 'body', 'T'],
    ['"6" with content', '6', CONTENT, 'body', 'R'],
    ['lower-case "q"', 'q', CONTENT, 'body', 'Q'],
    ['upper-case "M"', 'M', CONTENT, 'body', 'M'],
    ['"7"', '7', CONTENT, 'body', null],
    ['a letter of no action', 'x', CONTENT, 'body', null],
    ['no content', '1', {}, 'body', null],
    ['the picker open', '1', { ...CONTENT, pickerOpen: true }, 'body', null],
    ['a request running', '1', { ...CONTENT, busy: true }, 'body', null],
    ['focus in the link field', 'v', CONTENT, 'link field', null],
    ['the history panel open, focus outside text fields', 'v', CONTENT, 'history open', 'V'],
  ];

  it.each(cases)('%s', async (_name, key, state, where, action) => {
    const h = await renderShell({ secrets: KEY });
    setState(h, state);
    let target: HTMLElement = document.body;
    if (where === 'link field') {
      target = screen.getByRole('textbox', { name: 'Link' });
      target.focus();
    }
    if (where === 'history open') click('History');

    const notPrevented = fireEvent.keyDown(target, { key });

    if (action) {
      expect(h.session.pickAction.mock.calls).toEqual([[action]]);
      expect(notPrevented).toBe(false);
    } else {
      expect(h.session.pickAction).not.toHaveBeenCalled();
      expect(notPrevented).toBe(true);
    }
    if (where === 'history open') expect(panel('History')).not.toBeNull();
  });
});

describe('shortcut suspension while typing', () => {
  function extraFields(): { area: HTMLTextAreaElement; button: HTMLButtonElement } {
    const area = document.createElement('textarea');
    const button = document.createElement('button');
    document.body.append(area, button);
    return { area, button };
  }
  const sent = (h: ShellHarness): boolean[] => h.fake.callsTo('set_hotkey_enabled').map((a) => a.enabled);

  it('suspends in text fields and restores on leaving them or the window, sending only changes', async () => {
    const h = await renderShell({ secrets: KEY });
    const link = screen.getByRole('textbox', { name: 'Link' });
    const { area, button } = extraFields();

    act(() => button.focus());
    act(() => link.focus());
    act(() => area.focus());
    expect(sent(h)).toEqual([false]);

    act(() => button.focus());
    expect(sent(h)).toEqual([false, true]);

    act(() => link.focus());
    fireEvent.blur(window);
    fireEvent.blur(window);
    expect(sent(h)).toEqual([false, true, false, true]);
  });

  it('keeps the state it asked for when the host refuses, and logs the failure', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const h = await renderShell({
      secrets: KEY,
      host: (fake) =>
        fake.handle('set_hotkey_enabled', () => {
          throw 'The shortcut could not be suspended.';
        }),
    });
    const { area, button } = extraFields();
    act(() => area.focus());
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith('[Tolva] setHotkeyEnabled failed:', 'The shortcut could not be suspended.'),
    );
    act(() => screen.getByRole('textbox', { name: 'Link' }).focus());
    expect(sent(h)).toEqual([false]);
    act(() => button.focus());
    expect(sent(h)).toEqual([false, true]);
  });

  it('restores the shortcut when the view goes away while suspended', async () => {
    const h = await renderShell({ secrets: KEY });
    act(() => screen.getByRole('textbox', { name: 'Link' }).focus());
    h.unmount();
    expect(sent(h)).toEqual([false, true]);
  });
});

describe('the working view with the real session controller', () => {
  it("shows the host's capture, and a failed Capture in the conversation's error line", async () => {
    localStorage.clear();
    const fake = installShellHost(new Map(Object.entries(KEY)));
    await Promise.all([loadApiKeys(), loadSession()]);
    render(<MainWindow />);
    await waitFor(() => expect(fake.listenerIds('image-captured')).toHaveLength(1));

    act(() => fake.emit('image-captured', '/9j/4AAQ'));
    expect(screen.getByRole('img', { name: 'captured' }).getAttribute('src')).toBe('data:image/jpeg;base64,/9j/4AAQ');
    expect(screen.getByRole('group', { name: 'Actions' })).toBeTruthy();

    fake.handle('show_overlay', () => {
      throw 'No target monitor found';
    });
    fireEvent.click(within(titleBar() as HTMLElement).getByRole('button', { name: /^Capture/ }));
    expect((await screen.findByRole('alert')).textContent).toBe('No target monitor found');
  });
});
