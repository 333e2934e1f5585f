// The user's preferences, persisted as one JSON object in the page's localStorage, plus
// the full view that adds the cached keys. Read afresh on every use; nothing is cached.

import { API_KEY_NAMES, deleteApiKeys, getApiKey, type ApiKeyName } from './apiKeys';

export const SETTINGS_STORAGE_KEY = 'tolva.settings.v1';
/** Marks the unreadable record the settings panel has already told the user about. */
export const UNREADABLE_TOLD_KEY = 'tolva.settings.v1.unreadableTold';

export interface SettingsRecord {
  hotkey: string;
  defaultModel: string;
  language: string;
  autoDetectContent: boolean;
}

export type FullSettings = SettingsRecord & Record<ApiKeyName, string>;

/** Members to change; missing or null ones keep their current value. */
export type SettingsChanges = { [K in keyof SettingsRecord]?: SettingsRecord[K] | null };

const DEFAULTS: Readonly<SettingsRecord> = {
  hotkey: 'Ctrl+Shift+B',
  defaultModel: 'claude-sonnet-4-6',
  language: 'English',
  autoDetectContent: false,
};

// The order members are written in.
const MEMBERS = ['hotkey', 'defaultModel', 'language', 'autoDetectContent'] as const;

function storedMembers(): Record<string, unknown> | null {
  try {
    const text = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
    if (!text) return null;
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
    return parsed as Record<string, unknown>;
  } catch {
    return null;
  }
}

/**
 * The stored record merged with the defaults member by member. Never fails and never
 * writes: a corrupt record stays until the next save or reset. A member that is missing,
 * null or of another type than its default (an object where the shortcut text belongs)
 * reads as the default, so no view ever gets a value it cannot draw.
 */
export function readSettings(): SettingsRecord {
  const stored = storedMembers();
  const result: SettingsRecord = { ...DEFAULTS };
  if (!stored) return result;
  const target = result as unknown as Record<string, unknown>;
  for (const member of MEMBERS) {
    const value = stored[member];
    if (typeof value === typeof DEFAULTS[member]) target[member] = value;
  }
  return result;
}

/** The stored text when it is there but is not a JSON object: a record that cannot be read. */
function unreadableText(): string | null {
  let text: string | null;
  try {
    text = window.localStorage.getItem(SETTINGS_STORAGE_KEY);
  } catch {
    return null; // storage itself failing is not the record's fault
  }
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? null : text;
  } catch {
    return text;
  }
}

/** FNV-1a over the text with its length: tells one damaged record from another without keeping it. */
function fingerprint(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${text.length}:${hash.toString(16)}`;
}

/**
 * True once for each stored record that cannot be read (the defaults are in use), so the
 * settings panel says so a single time; false for a readable or missing record.
 */
export function takeUnreadableSettingsNotice(): boolean {
  const text = unreadableText();
  if (text === null) return false;
  const mark = fingerprint(text);
  try {
    if (window.localStorage.getItem(UNREADABLE_TOLD_KEY) === mark) return false;
    window.localStorage.setItem(UNREADABLE_TOLD_KEY, mark);
  } catch {
    // Without a place for the mark the notice shows again next time; better than never.
  }
  return true;
}

/** The four preferences plus the three cached keys. */
export function getSettings(): FullSettings {
  const settings: FullSettings = {
    ...readSettings(),
    anthropicApiKey: '',
    groqApiKey: '',
    supadataApiKey: '',
  };
  for (const name of API_KEY_NAMES) settings[name] = getApiKey(name);
  return settings;
}

/**
 * Writes the given members over the stored record and returns the full view. Key fields
 * are ignored (keys go through `saveApiKeys`); a storage failure propagates.
 */
export function saveSettings(changes: SettingsChanges): FullSettings {
  const current = readSettings();
  const next: SettingsRecord = {
    hotkey: changes.hotkey ?? current.hotkey,
    defaultModel: changes.defaultModel ?? current.defaultModel,
    language: changes.language ?? current.language,
    autoDetectContent: changes.autoDetectContent ?? current.autoDetectContent,
  };
  window.localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(next));
  return getSettings();
}

/**
 * Forgets the stored record and starts deleting the keys without waiting. Autostart and the
 * shortcut registered with the host are left alone.
 */
export function resetSettings(): FullSettings {
  forgetStoredSettings();
  void deleteApiKeys();
  return { ...DEFAULTS, anthropicApiKey: '', groqApiKey: '', supadataApiKey: '' };
}

/** Removes the stored record only, so the next read gives the defaults; the keys stay. */
export function forgetStoredSettings(): void {
  window.localStorage.removeItem(SETTINGS_STORAGE_KEY);
}
