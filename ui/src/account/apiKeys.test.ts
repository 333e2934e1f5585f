import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { deleteApiKeys, getApiKey, loadApiKeys, saveApiKeys, type ApiKeyName } from './apiKeys';

type Outcome = string | null | { fail: string };

let bridge: FakeBridge;
let stored: Map<string, string>;

function cached(): Record<ApiKeyName, string> {
  return {
    anthropicApiKey: getApiKey('anthropicApiKey'),
    groqApiKey: getApiKey('groqApiKey'),
    supadataApiKey: getApiKey('supadataApiKey'),
  };
}

async function loadWith(outcomes: Partial<Record<ApiKeyName, Outcome>>): Promise<void> {
  bridge.handle('get_secret', ({ name }) => {
    const outcome = outcomes[name as ApiKeyName] ?? null;
    if (outcome !== null && typeof outcome === 'object') throw outcome.fail;
    return outcome;
  });
  await loadApiKeys();
}

beforeEach(async () => {
  bridge = installFakeBridge();
  stored = new Map();
  bridge.handle('set_secret', ({ name, value }) => {
    if (value === '') stored.delete(name);
    else stored.set(name, value);
    return null;
  });
  await loadWith({});
});

afterEach(() => {
  bridge.uninstall();
});

describe('loadApiKeys', () => {
  it('asks for all three keys at once and caches them as returned', async () => {
    const pending: (() => void)[] = [];
    bridge.handle('get_secret', ({ name }) =>
      new Promise<string>((resolve) => pending.push(() => resolve(` ${name}-value `))),
    );
    const loading = loadApiKeys();
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    pending.forEach((resolve) => resolve());
    await loading;

    expect(cached()).toEqual({
      anthropicApiKey: ' anthropicApiKey-value ',
      groqApiKey: ' groqApiKey-value ',
      supadataApiKey: ' supadataApiKey-value ',
    });
  });

  it('leaves a key that cannot be read empty while the others load, and never fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await loadWith({ anthropicApiKey: 'sk-old', groqApiKey: 'gsk-old', supadataApiKey: 'sd-old' });

    await expect(
      loadWith({
        anthropicApiKey: 'sk-new',
        groqApiKey: { fail: 'The credential store is locked.' },
        supadataApiKey: null,
      }),
    ).resolves.toBeUndefined();

    expect(cached()).toEqual({ anthropicApiKey: 'sk-new', groqApiKey: '', supadataApiKey: '' });
    expect(errors).toHaveBeenCalledWith('[Tolva] loadApiKeys failed:', 'The credential store is locked.');
  });
});

describe('saveApiKeys', () => {
  it('stores and caches trimmed keys; a blank field deletes its key', async () => {
    await loadWith({ groqApiKey: 'gsk-old', supadataApiKey: 'sd-old' });

    await saveApiKeys({ anthropicApiKey: '  sk-ant-1\t\n', groqApiKey: '   ', supadataApiKey: '' });

    expect(bridge.callsTo('set_secret')).toEqual([
      { name: 'anthropicApiKey', value: 'sk-ant-1' },
      { name: 'groqApiKey', value: '' },
      { name: 'supadataApiKey', value: '' },
    ]);
    expect(cached()).toEqual({ anthropicApiKey: 'sk-ant-1', groqApiKey: '', supadataApiKey: '' });
    expect(Object.fromEntries(stored)).toEqual({ anthropicApiKey: 'sk-ant-1' });
  });

  it('stores only the named keys that are given', async () => {
    await loadWith({ anthropicApiKey: 'sk-keep' });
    const form = { groqApiKey: 'gsk-2', tolvaSession: '{"token":"t"}', language: 'Polski' };

    await saveApiKeys(form);

    expect(bridge.callsTo('set_secret')).toEqual([{ name: 'groqApiKey', value: 'gsk-2' }]);
    expect(cached()).toEqual({ anthropicApiKey: 'sk-keep', groqApiKey: 'gsk-2', supadataApiKey: '' });
  });

  it('changes the cache only after the host confirms', async () => {
    await loadWith({ anthropicApiKey: 'sk-old' });
    let confirm!: () => void;
    bridge.handle('set_secret', () => new Promise<null>((resolve) => (confirm = () => resolve(null))));

    const saving = saveApiKeys({ anthropicApiKey: 'sk-new' });
    await vi.waitFor(() => expect(bridge.callsTo('set_secret')).toHaveLength(1));
    expect(getApiKey('anthropicApiKey')).toBe('sk-old');

    confirm();
    await saving;
    expect(getApiKey('anthropicApiKey')).toBe('sk-new');
  });

  it('fails with the host message; the failed key keeps its old value, the others change', async () => {
    await loadWith({ anthropicApiKey: 'sk-old', groqApiKey: 'gsk-old' });
    bridge.handle('set_secret', ({ name }) => {
      if (name === 'groqApiKey') throw 'The value is too long for the credential store.';
      return null;
    });

    await expect(saveApiKeys({ anthropicApiKey: 'sk-new', groqApiKey: 'gsk-new' })).rejects.toBe(
      'The value is too long for the credential store.',
    );
    expect(cached()).toEqual({ anthropicApiKey: 'sk-new', groqApiKey: 'gsk-old', supadataApiKey: '' });
  });
});

describe('deleteApiKeys', () => {
  it('deletes all three, empties the cache even where deletion fails, and never fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await loadWith({ anthropicApiKey: 'sk-a', groqApiKey: 'gsk-b', supadataApiKey: 'sd-c' });
    bridge.handle('delete_secret', ({ name }) => {
      if (name === 'supadataApiKey') throw 'The credential store is locked.';
      return null;
    });

    await expect(deleteApiKeys()).resolves.toBeUndefined();

    expect(bridge.callsTo('delete_secret').map((a) => a.name)).toEqual([
      'anthropicApiKey',
      'groqApiKey',
      'supadataApiKey',
    ]);
    expect(cached()).toEqual({ anthropicApiKey: '', groqApiKey: '', supadataApiKey: '' });
    expect(errors).toHaveBeenCalledWith('[Tolva] deleteApiKeys failed:', 'The credential store is locked.');
  });
});
