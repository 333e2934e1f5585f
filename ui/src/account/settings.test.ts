import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { getApiKey, loadApiKeys } from './apiKeys';
import { getSettings, readSettings, resetSettings, saveSettings, takeUnreadableSettingsNotice } from './settings';

const KEY = 'tolva.settings.v1';

const DEFAULT_VIEW = {
  hotkey: 'Ctrl+Shift+B',
  defaultModel: 'claude-sonnet-4-6',
  language: 'English',
  autoDetectContent: false,
  anthropicApiKey: '',
  groqApiKey: '',
  supadataApiKey: '',
};

let bridge: FakeBridge;

async function loadKeys(keys: Record<string, string | null>): Promise<void> {
  bridge.handle('get_secret', ({ name }) => keys[name] ?? null);
  await loadApiKeys();
}

beforeEach(async () => {
  localStorage.clear();
  bridge = installFakeBridge();
  await loadKeys({});
});

afterEach(() => {
  bridge.uninstall();
});

describe('reading settings', () => {
  const cases: [label: string, stored: string | null, expected: Record<string, unknown>][] = [
    ['no record', null, {}],
    ['an empty text', '', {}],
    ['only language', '{"language":"Deutsch"}', { language: 'Deutsch' }],
    ['autoDetectContent null', '{"autoDetectContent":null,"hotkey":"Alt+F5"}', { hotkey: 'Alt+F5' }],
    ['text that is not JSON', '{"language":"Deutsch"', {}],
    ['a JSON string', '"Deutsch"', {}],
    ['a JSON number', '42', {}],
    ['JSON null', 'null', {}],
    ['a JSON array', '["Deutsch"]', {}],
    [
      'a full record with an unknown member',
      '{"hotkey":"Ctrl+K","defaultModel":"claude-opus-4-7","language":"日本語","autoDetectContent":true,"anthropicApiKey":"sk-stored"}',
      { hotkey: 'Ctrl+K', defaultModel: 'claude-opus-4-7', language: '日本語', autoDetectContent: true },
    ],
    // A value of another type than its default reads as the default; the others are kept.
    [
      'values of another type',
      '{"hotkey":{"key":"B"},"defaultModel":["claude-opus-4-7"],"language":7,"autoDetectContent":"yes"}',
      {},
    ],
    ['a shortcut object beside a good language', '{"hotkey":{},"language":"Deutsch"}', { language: 'Deutsch' }],
    ['a boolean where text belongs', '{"hotkey":true,"autoDetectContent":true}', { autoDetectContent: true }],
  ];

  it.each(cases)('%s → the full view, storage untouched', async (_label, stored, overrides) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    await loadKeys({ groqApiKey: 'gsk-live' });

    expect(getSettings()).toEqual({ ...DEFAULT_VIEW, ...overrides, groqApiKey: 'gsk-live' });
    expect(localStorage.getItem(KEY)).toBe(stored);
  });

  it('falls back to the defaults when storage cannot be read', () => {
    localStorage.setItem(KEY, '{"language":"Deutsch"}');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readSettings()).toEqual({
      hotkey: 'Ctrl+Shift+B',
      defaultModel: 'claude-sonnet-4-6',
      language: 'English',
      autoDetectContent: false,
    });
  });

  it('hands out fresh copies of the defaults', () => {
    const first = readSettings();
    first.language = 'Polski';
    expect(readSettings().language).toBe('English');
  });
});

describe('saving settings', () => {
  it('changes only the given member and writes the four members in order', () => {
    localStorage.setItem(
      KEY,
      '{"autoDetectContent":true,"language":"Deutsch","defaultModel":"claude-opus-4-7","hotkey":"Alt+Q"}',
    );
    const view = saveSettings({ language: 'Polski' });

    expect(localStorage.getItem(KEY)).toBe(
      '{"hotkey":"Alt+Q","defaultModel":"claude-opus-4-7","language":"Polski","autoDetectContent":true}',
    );
    expect(view).toEqual({
      ...DEFAULT_VIEW,
      hotkey: 'Alt+Q',
      defaultModel: 'claude-opus-4-7',
      language: 'Polski',
      autoDetectContent: true,
    });
  });

  it('keeps current values for null members, ignores key fields, returns the cached keys', async () => {
    localStorage.setItem(KEY, 'not json at all');
    await loadKeys({ anthropicApiKey: 'sk-cached' });
    const changes = { hotkey: null, autoDetectContent: false, anthropicApiKey: 'sk-typed' };

    const view = saveSettings(changes);

    expect(localStorage.getItem(KEY)).toBe(
      '{"hotkey":"Ctrl+Shift+B","defaultModel":"claude-sonnet-4-6","language":"English","autoDetectContent":false}',
    );
    expect(view.anthropicApiKey).toBe('sk-cached');
    expect(bridge.callsTo('set_secret')).toEqual([]);
  });

  it('writes the default in place of a stored value of the wrong type', () => {
    localStorage.setItem(KEY, '{"hotkey":{"key":"B"},"language":"Deutsch"}');
    saveSettings({ autoDetectContent: true });
    expect(localStorage.getItem(KEY)).toBe(
      '{"hotkey":"Ctrl+Shift+B","defaultModel":"claude-sonnet-4-6","language":"Deutsch","autoDetectContent":true}',
    );
  });

  it('lets a storage failure reach the caller', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => saveSettings({ language: 'Polski' })).toThrow('full');
  });
});

describe('resetting settings', () => {
  it('removes the record and deletes the keys, leaving autostart and the shortcut alone', async () => {
    localStorage.setItem(KEY, '{"language":"Deutsch","hotkey":"Alt+Q"}');
    await loadKeys({ anthropicApiKey: 'sk-a', groqApiKey: 'gsk-b', supadataApiKey: 'sd-c' });
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    bridge.handle('delete_secret', async () => {
      await released;
      return null;
    });

    const view = resetSettings();

    expect(view).toEqual(DEFAULT_VIEW);
    expect(localStorage.getItem(KEY)).toBeNull();
    // Not waited for: the old keys are still cached until their deletions settle.
    expect(getApiKey('groqApiKey')).toBe('gsk-b');

    release();
    await vi.waitFor(() => expect(getSettings()).toEqual(DEFAULT_VIEW));
    expect(bridge.callsTo('delete_secret').map((a) => a.name).sort()).toEqual([
      'anthropicApiKey',
      'groqApiKey',
      'supadataApiKey',
    ]);
    const commands = new Set(bridge.calls.map((c) => c.cmd));
    expect([...commands].sort()).toEqual(['delete_secret', 'get_secret']);
  });
});

describe('the notice of an unreadable record', () => {
  it.each([
    ['text that is not JSON', '{"language":"Deutsch"'],
    ['JSON that is not an object', '[1,2]'],
    ['a bare string', '"Deutsch"'],
  ])('is given once for %s, and again for another damaged record', (_, text) => {
    localStorage.setItem(KEY, text);
    expect(readSettings().language).toBe('English');
    expect(takeUnreadableSettingsNotice()).toBe(true);
    expect(takeUnreadableSettingsNotice()).toBe(false);
    // Still unread: nothing is written over the record.
    expect(localStorage.getItem(KEY)).toBe(text);
    localStorage.setItem(KEY, text + 'x');
    expect(takeUnreadableSettingsNotice()).toBe(true);
  });

  it.each([
    ['no record', null],
    ['a readable record', '{"language":"Deutsch"}'],
    ['members of the wrong type', '{"hotkey":{"key":"B"},"language":5}'],
  ])('is not given for %s', (_, text) => {
    if (text !== null) localStorage.setItem(KEY, text);
    expect(takeUnreadableSettingsNotice()).toBe(false);
  });
});
