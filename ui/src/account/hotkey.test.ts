import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { applyHotkey, setHotkeyEnabled } from './hotkey';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle('update_hotkey', () => null);
  bridge.handle('set_hotkey_enabled', () => null);
});

afterEach(() => {
  bridge.uninstall();
});

describe('applyHotkey', () => {
  it('sends the normal form', async () => {
    await applyHotkey(' alt + win + f5 ');
    expect(bridge.callsTo('update_hotkey')).toEqual([{ hotkey: 'Alt+Super+F5' }]);
  });

  it('fails with the normalisation message before sending anything', async () => {
    await expect(applyHotkey('Ctrl+Space')).rejects.toThrow(
      'Invalid key "Space". Allowed: A–Z, 0–9, or F1–F24.',
    );
    expect(bridge.calls).toEqual([]);
  });

  it('fails with the host text when registration is refused', async () => {
    bridge.handle('update_hotkey', () => {
      throw 'The shortcut Ctrl+Shift+B is already taken by another program.';
    });
    await expect(applyHotkey('ctrl+shift+b')).rejects.toBe(
      'The shortcut Ctrl+Shift+B is already taken by another program.',
    );
  });
});

it('setHotkeyEnabled sends the wanted state', async () => {
  await setHotkeyEnabled(false);
  await setHotkeyEnabled(true);
  expect(bridge.callsTo('set_hotkey_enabled')).toEqual([{ enabled: false }, { enabled: true }]);
});
