// The in-memory copy of the three service keys. The credential store (through the host)
// holds the persistent copy; this cache is the only place in the page where keys live.

import { invoke } from '../bridge';

export const API_KEY_NAMES = ['anthropicApiKey', 'groqApiKey', 'supadataApiKey'] as const;

export type ApiKeyName = (typeof API_KEY_NAMES)[number];

export type ApiKeyValues = Partial<Record<ApiKeyName, string>>;

const cache: Record<ApiKeyName, string> = {
  anthropicApiKey: '',
  groqApiKey: '',
  supadataApiKey: '',
};

/** The cached key; the empty string when it is not set. */
export function getApiKey(name: ApiKeyName): string {
  return cache[name];
}

/** Fills the cache from the credential store. A key that can't be read counts as unset. */
export async function loadApiKeys(): Promise<void> {
  await Promise.all(
    API_KEY_NAMES.map(async (name) => {
      try {
        const value = await invoke('get_secret', { name });
        cache[name] = typeof value === 'string' ? value : '';
      } catch (e) {
        cache[name] = '';
        console.error('[Tolva] loadApiKeys failed:', e);
      }
    }),
  );
}

async function storeKey(name: ApiKeyName, value: string): Promise<void> {
  const trimmed = value.trim();
  // An empty value makes the credential store delete the entry.
  await invoke('set_secret', { name, value: trimmed });
  cache[name] = trimmed;
}

/**
 * Stores every given key, trimmed, all at once. Fails with the host's message if any
 * request fails; each key's cache entry changes only once its own request succeeded.
 */
export async function saveApiKeys(keys: ApiKeyValues): Promise<void> {
  const requests: Promise<void>[] = [];
  for (const name of API_KEY_NAMES) {
    const value = keys[name];
    if (typeof value === 'string') requests.push(storeKey(name, value));
  }
  const outcomes = await Promise.allSettled(requests);
  for (const outcome of outcomes) {
    if (outcome.status === 'rejected') throw outcome.reason;
  }
}

/** Deletes all three keys; failures are logged, never raised. */
export async function deleteApiKeys(): Promise<void> {
  await Promise.all(
    API_KEY_NAMES.map(async (name) => {
      try {
        await invoke('delete_secret', { name });
      } catch (e) {
        console.error('[Tolva] deleteApiKeys failed:', e);
      } finally {
        cache[name] = '';
      }
    }),
  );
}
