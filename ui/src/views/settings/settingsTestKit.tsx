// Test set-up for the settings panel: a fake host keeping secrets in a map, the stored
// record, keys and session loaded as start-up would, and the panel drawn in a key router.

import { render, type RenderResult } from '@testing-library/react';
import { vi, type Mock } from 'vitest';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import type { CommandArgs, CommandName } from '../../bridge';
import { installFakeBridge, keepSecretsIn, type FakeBridge, type RecordedCall } from '../../bridge.fake';
import { KEY_ORDER } from '../shell/keyRouter';
import { KeyRouterProvider, useKeyLayer } from '../shell/KeyRouterContext';
import { SettingsPanel } from './SettingsPanel';

function MainKeyProbe({ seen }: { seen: string[] }) {
  useKeyLayer(KEY_ORDER.main, (e) => {
    seen.push(e.key);
    return false;
  });
  return null;
}

export interface PanelSetup {
  /** Stored credentials by name (anthropicApiKey, tolvaSession, …). */
  secrets?: Record<string, string>;
  /** The stored settings record, JSON-encoded into localStorage. */
  settings?: Record<string, unknown>;
  /** The stored settings record's text as it is (for records that are not JSON). */
  storedText?: string;
  /** Whether the system reports the program as starting at log-on. */
  autostart?: boolean;
  /** Whether the host says the desktop gives no global shortcut. */
  desktopBinding?: boolean;
  /** Changes to the fake host before the panel is drawn. */
  host?: (fake: FakeBridge) => void;
}

export interface PanelHarness extends RenderResult {
  fake: FakeBridge;
  secrets: Map<string, string>;
  onClose: Mock<() => void>;
  /** Keys that reached the main window's own handler, which runs last. */
  mainKeys: string[];
  /** The commands the panel has sent, in order. */
  commands(): string[];
  /** The arguments of each call to `cmd` the panel has sent. */
  sent<K extends CommandName>(cmd: K): CommandArgs<K>[];
}

export async function renderPanel(setup: PanelSetup = {}): Promise<PanelHarness> {
  localStorage.clear();
  if (setup.settings) localStorage.setItem('tolva.settings.v1', JSON.stringify(setup.settings));
  if (setup.storedText !== undefined) localStorage.setItem('tolva.settings.v1', setup.storedText);
  const secrets = new Map(Object.entries(setup.secrets ?? {}));
  let autostart = setup.autostart ?? false;

  const fake = installFakeBridge();
  keepSecretsIn(fake, secrets);
  fake.handle('update_hotkey', () => null);
  fake.handle('set_hotkey_enabled', () => null);
  fake.handle('hotkey_needs_desktop_binding', () => setup.desktopBinding ?? false);
  fake.handle('open_url', () => null);
  fake.handle('autostart_is_enabled', () => autostart);
  fake.handle('autostart_enable', () => {
    autostart = true;
    return null;
  });
  fake.handle('autostart_disable', () => {
    autostart = false;
    return null;
  });
  setup.host?.(fake);
  await Promise.all([loadApiKeys(), loadSession()]);
  // Only what the panel sends counts.
  const firstCall = fake.calls.length;

  const onClose = vi.fn<() => void>();
  const mainKeys: string[] = [];
  const result = render(
    <KeyRouterProvider>
      <SettingsPanel onClose={onClose} />
      <MainKeyProbe seen={mainKeys} />
    </KeyRouterProvider>,
  );
  const panelCalls = (): RecordedCall[] => fake.calls.slice(firstCall);
  const commands = (): string[] => panelCalls().map((c) => c.cmd);
  const sent = <K extends CommandName>(cmd: K): CommandArgs<K>[] =>
    panelCalls()
      .filter((c) => c.cmd === cmd)
      .map((c) => c.args as CommandArgs<K>);
  return { ...result, fake, secrets, onClose, mainKeys, commands, sent };
}
