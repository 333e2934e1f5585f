// Save writes the record, then the keys, then registers the shortcut, then stores a
// changed account server, stopping at the first failure; what was written before it
// stays written.

import { saveAccountServer, savedAccountServer } from '../../account/accountServer';
import { saveApiKeys } from '../../account/apiKeys';
import { applyHotkey } from '../../account/hotkey';
import { saveSettings, type FullSettings } from '../../account/settings';

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  // Not only Error: a storage DOMException may come from another realm.
  if (typeof failure === 'object' && failure !== null && 'message' in failure && typeof failure.message === 'string') {
    return failure.message;
  }
  return String(failure);
}

/**
 * Saves the form and `accountServer` (already checked and normalized); resolves with the
 * line to show, or null when everything was saved.
 */
export async function saveForm(form: FullSettings, accountServer: string): Promise<string | null> {
  try {
    saveSettings({
      hotkey: form.hotkey,
      defaultModel: form.defaultModel,
      language: form.language,
      autoDetectContent: form.autoDetectContent,
    });
  } catch (e) {
    // Nothing was written, so the keys and the shortcut are left alone too.
    return `Couldn't save your settings: ${messageOf(e)}`;
  }
  try {
    await saveApiKeys({
      anthropicApiKey: form.anthropicApiKey,
      groqApiKey: form.groqApiKey,
      supadataApiKey: form.supadataApiKey,
    });
  } catch (e) {
    return `Couldn't save keys to the keychain: ${messageOf(e)}`;
  }
  try {
    await applyHotkey(form.hotkey);
  } catch (e) {
    return `Couldn't apply the hotkey: ${messageOf(e)}`;
  }
  // Last: a new server reloads the windows, which must find everything else saved.
  if (accountServer !== savedAccountServer()) {
    try {
      await saveAccountServer(accountServer);
    } catch (e) {
      return `Couldn't save the account server: ${messageOf(e)}`;
    }
  }
  return null;
}
