import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { renderPanel } from './settingsTestKit';

afterEach(cleanup);

const startup = (): HTMLButtonElement =>
  screen.getByRole('switch', { name: 'Launch on Windows startup' }) as HTMLButtonElement;
const shown = (): string | null => startup().getAttribute('aria-checked');

interface Deferred {
  promise: Promise<null>;
  resolve(): void;
  reject(reason: string): void;
}

function deferred(): Deferred {
  let resolve!: () => void;
  let reject!: (reason: string) => void;
  const promise = new Promise<null>((res, rej) => {
    resolve = () => res(null);
    reject = rej;
  });
  return { promise, resolve, reject };
}

it.each([true, false])('shows the registration the system reports on open (%s)', async (registered) => {
  await renderPanel({ autostart: registered });
  await waitFor(() => expect(shown()).toBe(String(registered)));
});

it('shows the new state at once, disabled, then what the system reports', async () => {
  const enable = deferred();
  let registered = false;
  const h = await renderPanel({
    host: (fake) => {
      fake.handle('autostart_is_enabled', () => registered);
      fake.handle('autostart_enable', () => enable.promise);
    },
  });
  await waitFor(() => expect(h.commands()).toContain('autostart_is_enabled'));

  fireEvent.click(startup());
  expect(shown()).toBe('true');
  expect(startup().disabled).toBe(true);
  await waitFor(() => expect(h.commands()).toContain('autostart_enable'));

  // The system did not keep the entry: the switch follows the system, not the click.
  enable.resolve();
  await waitFor(() => expect(startup().disabled).toBe(false));
  expect(shown()).toBe('false');

  registered = true;
  fireEvent.click(startup());
  await waitFor(() => expect(startup().disabled).toBe(false));
  expect(shown()).toBe('true');
});

it('returns to the state before the click when the change fails, without a message', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const h = await renderPanel({
    autostart: true,
    host: (fake) =>
      fake.handle('autostart_disable', () => {
        throw 'The autostart entry cannot be removed.';
      }),
  });
  await waitFor(() => expect(shown()).toBe('true'));
  fireEvent.click(startup());
  expect(shown()).toBe('false');
  await waitFor(() => expect(startup().disabled).toBe(false));
  expect(shown()).toBe('true');
  expect(h.commands()).toContain('autostart_disable');
  expect(screen.queryByText(/cannot be removed/)).toBeNull();
  expect(screen.queryByRole('alert')).toBeNull();
});

it('is left alone by Save and Reset', async () => {
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  const h = await renderPanel({ autostart: true });
  await waitFor(() => expect(shown()).toBe('true'));
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(h.commands()).toContain('update_hotkey'));
  fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
  expect(shown()).toBe('true');
  expect(h.commands().filter((c) => c === 'autostart_enable' || c === 'autostart_disable')).toEqual([]);
});
