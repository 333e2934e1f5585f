import { cleanup, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { CAPTURE_COMMAND } from './DesktopBindingHint';
import { renderPanel } from './settingsTestKit';

afterEach(cleanup);

const hotkeySection = (): HTMLElement => screen.getByRole('region', { name: 'Hotkey' });

it('tells once, in the shortcut section, which command to bind where the desktop gives no shortcut', async () => {
  const h = await renderPanel({ desktopBinding: true });
  const command = await within(hotkeySection()).findByText(CAPTURE_COMMAND);
  expect(CAPTURE_COMMAND).toBe('gapplication action com.tolva.app capture');
  expect(command.closest('p')?.textContent).toMatch(/keyboard settings/);
  expect(screen.getAllByText(CAPTURE_COMMAND)).toHaveLength(1);
  expect(h.commands().filter((c) => c === 'hotkey_needs_desktop_binding')).toHaveLength(1);
});

it.each([
  ['the desktop gives a shortcut', () => false],
  [
    'the host cannot say',
    () => {
      throw 'Unknown command `hotkey_needs_desktop_binding`.';
    },
  ],
])('says nothing when %s', async (_, answer) => {
  const h = await renderPanel({ host: (fake) => fake.handle('hotkey_needs_desktop_binding', answer) });
  await waitFor(() => expect(h.commands()).toContain('hotkey_needs_desktop_binding'));
  // Let the answer arrive before looking for what it would have drawn.
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(screen.queryByText(CAPTURE_COMMAND)).toBeNull();
  expect(within(hotkeySection()).getByRole('button', { name: 'Record hotkey' })).toBeTruthy();
});
