// Test helpers for the main window: a fake host with the commands the shell uses, the
// stored keys/session/settings loaded as start-up would, and a session controller whose
// shell-facing operations are recorded and whose key state the test sets.

import { render, waitFor, type RenderResult } from '@testing-library/react';
import { vi, type Mock } from 'vitest';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import { installFakeBridge, keepSecretsIn, type FakeBridge } from '../../bridge.fake';
import { createSessionController, type SessionController } from '../../engine/session/controller';
import { MainWindow } from './MainWindow';
import type { ActionKey, SessionKeyState } from './sessionSlot';
import type { ShellOps } from './ShellContext';

export interface FakeSession {
  /** A real controller (the chat view draws its state) with the operations below recorded. */
  controller: SessionController;
  state: SessionKeyState;
  startNewCapture: Mock<(image: string | null | undefined) => void>;
  reportError: Mock<(error: unknown) => void>;
  closePicker: Mock<() => void>;
  cancelRunning: Mock<() => void>;
  pickAction: Mock<(key: ActionKey) => void>;
}

export function fakeSession(shell: ShellOps): FakeSession {
  const state: SessionKeyState = { contentPresent: false, pickerOpen: false, busy: false };
  const parts = {
    startNewCapture: vi.fn<(image: string | null | undefined) => void>(),
    reportError: vi.fn<(error: unknown) => void>(),
    closePicker: vi.fn<() => void>(),
    cancelRunning: vi.fn<() => void>(),
    pickAction: vi.fn<(key: ActionKey) => void>(),
  };
  const real = createSessionController({ shell });
  return { ...parts, state, controller: { ...real, ...parts, keyState: () => ({ ...state }) } };
}

export interface ShellSetup {
  /** Stored credentials by name (anthropicApiKey, tolvaSession, …). */
  secrets?: Record<string, string>;
  /** Stored settings record (JSON-encoded into localStorage). */
  settings?: Record<string, unknown>;
  /** Changes to the fake host before the window is drawn. */
  host?: (fake: FakeBridge) => void;
  /** Leave the welcome dialog unseen (it is marked seen otherwise). */
  firstStart?: boolean;
}

export interface ShellHarness extends RenderResult {
  fake: FakeBridge;
  secrets: Map<string, string>;
  session: FakeSession;
  ops: ShellOps;
}

/** A fake host that answers every command the shell sends, keeping secrets in a map. */
export function installShellHost(secrets: Map<string, string>): FakeBridge {
  const fake = installFakeBridge();
  keepSecretsIn(fake, secrets);
  for (const cmd of [
    'update_hotkey',
    'set_hotkey_enabled',
    'show_overlay',
    'window_minimize',
    'window_toggle_maximize',
    'window_close',
    'window_start_drag',
    'window_start_resize_drag',
  ] as const) {
    fake.handle(cmd, () => null);
  }
  fake.handle('window_is_maximized', () => false);
  return fake;
}

/** Loads like start-up, draws the main window and waits until its host listeners are in. */
export async function renderShell(setup: ShellSetup = {}): Promise<ShellHarness> {
  localStorage.clear();
  // The welcome dialog lies over everything on a first start; its own tests show it.
  if (!setup.firstStart) localStorage.setItem('tolva.onboarding.v1.seen', '1');
  if (setup.settings) localStorage.setItem('tolva.settings.v1', JSON.stringify(setup.settings));
  const secrets = new Map(Object.entries(setup.secrets ?? {}));
  const fake = installShellHost(secrets);
  setup.host?.(fake);
  await Promise.all([loadApiKeys(), loadSession()]);

  const held: { ops?: ShellOps; session?: FakeSession } = {};
  const connect = (shell: ShellOps): SessionController => {
    held.ops = shell;
    held.session = fakeSession(shell);
    return held.session.controller;
  };
  const result = render(<MainWindow connectSession={connect} />);
  await waitFor(() => {
    for (const event of ['image-captured', 'open-settings']) {
      if (fake.listenerIds(event).length === 0) throw new Error(`not listening to ${event} yet`);
    }
  });
  const { ops, session } = held;
  if (!ops || !session) throw new Error('the session controller was never connected');
  return { ...result, fake, secrets, session, ops };
}
