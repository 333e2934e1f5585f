import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadApiKeys } from '../account/apiKeys';
import { loadSession } from '../account/session';
import type { FakeBridge } from '../bridge.fake';
import { createSessionController, type SessionController } from '../engine/session/controller';
import { IMAGE, ScriptedTurns } from './chat/chatTestKit';
import { MainWindow } from './shell/MainWindow';
import { installShellHost } from './shell/shellTestKit';

// The option question of the real session controller under the settings panel: the panel
// in front gets the keys first.

const TRANSLATE = 'Translate into which language?';

interface Harness {
  fake: FakeBridge;
  secrets: Map<string, string>;
  turns: ScriptedTurns;
}

beforeEach(() => {
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

async function questionUnderSettings(): Promise<Harness> {
  localStorage.clear();
  localStorage.setItem('tolva.onboarding.v1.seen', '1');
  const secrets = new Map([['anthropicApiKey', 'sk-ant-old']]);
  const fake = installShellHost(secrets);
  fake.handle('autostart_is_enabled', () => false);
  await Promise.all([loadApiKeys(), loadSession()]);
  const turns = new ScriptedTurns();
  let controller: SessionController | null = null;
  render(
    <MainWindow
      connectSession={(shell) =>
        (controller = createSessionController({
          shell,
          runTurn: turns.runTurn,
          detect: async () => ({ url: null, contentType: 'other' }),
          save: async () => undefined,
        }))
      }
    />,
  );
  await waitFor(() => expect(fake.listenerIds('image-captured')).toHaveLength(1));
  act(() => controller!.startNewCapture(IMAGE));
  fireEvent.click(screen.getByRole('button', { name: 'Translate' }));
  expect(question()).not.toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
  expect(settings()).not.toBeNull();
  return { fake, secrets, turns };
}

const question = (): HTMLElement | null => screen.queryByRole('group', { name: TRANSLATE });
const settings = (): HTMLElement | null => screen.queryByRole('dialog', { name: 'Settings' });
const highlighted = (): string | null =>
  question()?.querySelector('[data-highlighted="true"]')?.getAttribute('aria-label') ?? null;

/** A key press as the browser completes it: an untaken Enter activates the focused button. */
function press(target: HTMLElement, key: string): boolean {
  const notTaken = fireEvent.keyDown(target, { key });
  if (notTaken && key === 'Enter' && target instanceof HTMLButtonElement) fireEvent.click(target);
  return notTaken;
}

// The whole main window is drawn for each case: slow on a loaded machine.
describe('the option question under the settings panel', { timeout: 20000 }, () => {
  it('typing an API key keeps every letter and digit and leaves the question as it was', async () => {
    const h = await questionUnderSettings();
    const field = within(settings()!).getByLabelText('Anthropic API key');
    act(() => field.focus());
    const taken = [...'sk-ant-Ed3r'].filter((key) => !press(field, key));
    expect(taken).toEqual([]);
    expect(highlighted()).toBe('Русский');
    expect(h.turns.calls).toHaveLength(0);
  });

  it('a digit on a control of the panel does not pick a choice behind it', async () => {
    const h = await questionUnderSettings();
    const save = within(settings()!).getByRole('button', { name: 'Save' });
    act(() => save.focus());
    expect(press(save, '3')).toBe(true);
    expect(h.turns.calls).toHaveLength(0);
    expect(question()).not.toBeNull();
  });

  it('Enter on "Save" saves', async () => {
    const h = await questionUnderSettings();
    const panel = settings()!;
    fireEvent.change(within(panel).getByLabelText('Anthropic API key'), { target: { value: 'sk-ant-new' } });
    const save = within(panel).getByRole('button', { name: 'Save' });
    act(() => save.focus());
    await act(async () => {
      press(save, 'Enter');
    });
    await waitFor(() => expect(h.secrets.get('anthropicApiKey')).toBe('sk-ant-new'));
    expect(h.turns.calls).toHaveLength(0);
    expect(question()).not.toBeNull();
  });

  it('Escape closes the panel first, then the question', async () => {
    await questionUnderSettings();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(settings()).toBeNull();
    expect(question()).not.toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(question()).toBeNull();
  });
});
