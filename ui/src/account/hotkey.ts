// Registering and suspending the global capture shortcut in the host.

import { invoke } from '../bridge';
import { normalizeHotkey } from './hotkeyNormalize';

/**
 * Registers `text` as the capture shortcut. An invalid text fails (an Error with the
 * normalisation message) before anything is sent; a refused registration fails with the
 * host's text as it is.
 */
export async function applyHotkey(text: string): Promise<void> {
  const check = normalizeHotkey(text);
  if (!check.ok) throw new Error(check.message);
  await invoke('update_hotkey', { hotkey: check.hotkey });
}

/** false suspends the shortcut (while the user types), true restores it. */
export async function setHotkeyEnabled(enabled: boolean): Promise<void> {
  await invoke('set_hotkey_enabled', { enabled });
}

/**
 * Whether the desktop gives Zenlark no global shortcut, so that the user has to bind a key
 * to the capture action in the desktop's own keyboard settings. A host that cannot say
 * counts as giving one.
 */
export async function needsDesktopBinding(): Promise<boolean> {
  try {
    return (await invoke('hotkey_needs_desktop_binding')) === true;
  } catch {
    return false;
  }
}
