import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { resolveAnthropicAccess, resolveGroqAccess, resolveSupadataAccess, type ServiceAccess } from './access';
import { loadApiKeys } from './apiKeys';
import { clearSession, loadSession } from './session';

const BASE = 'https://backend.test';
let bridge: FakeBridge;

/** Loads keys and a session token (null: no session) the way start-up does. */
async function start(keys: Record<string, string>, token: string | null): Promise<void> {
  const secrets: Record<string, string> = { ...keys };
  if (token !== null) secrets.tolvaSession = JSON.stringify({ token, email: 'a@b.c' });
  bridge.handle('get_secret', ({ name }) => secrets[name] ?? null);
  await loadApiKeys();
  await loadSession();
}

function resolveAll(): [ServiceAccess, ServiceAccess, ServiceAccess] {
  return [resolveAnthropicAccess(), resolveGroqAccess(), resolveSupadataAccess()];
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle('set_secret', () => null);
  window.__TOLVA_CONFIG__ = { backendBaseUrl: BASE };
});

afterEach(() => {
  bridge.uninstall();
  delete window.__TOLVA_CONFIG__;
});

const NONE: ServiceAccess = { mode: 'none' };
const backend = (authToken: string): ServiceAccess => ({ mode: 'backend', authToken, baseURL: BASE });
const byok = (apiKey: string): ServiceAccess => ({ mode: 'byok', apiKey });

describe('service access modes', () => {
  const cases: [label: string, keys: Record<string, string>, token: string | null, expected: ServiceAccess[]][] = [
    ['nothing set', {}, null, [NONE, NONE, NONE]],
    ['only a session', {}, 'tok-1', [backend('tok-1'), backend('tok-1'), backend('tok-1')]],
    [
      'keys beat the session, each service on its own',
      { anthropicApiKey: 'sk-a', supadataApiKey: 'sd-c' },
      'tok-1',
      [byok('sk-a'), backend('tok-1'), byok('sd-c')],
    ],
    ['a key without a session', { groqApiKey: 'gsk-b' }, null, [NONE, byok('gsk-b'), NONE]],
    ['a blank key with a session', { anthropicApiKey: ' \t ' }, 'tok-1', [backend('tok-1'), backend('tok-1'), backend('tok-1')]],
    ['a blank key without a session', { anthropicApiKey: '   ' }, null, [NONE, NONE, NONE]],
    ['a blank token', { groqApiKey: 'gsk-b' }, '   ', [NONE, byok('gsk-b'), NONE]],
    ['a key stored with spaces is used trimmed', { anthropicApiKey: '  sk-a \n' }, null, [byok('sk-a'), NONE, NONE]],
  ];

  it.each(cases)('%s', async (_label, keys, token, expected) => {
    await start(keys, token);
    expect(resolveAll()).toEqual(expected);
  });

  it('follows sign-out at the next use', async () => {
    await start({ groqApiKey: 'gsk-b' }, 'tok-1');
    expect(resolveAnthropicAccess()).toEqual(backend('tok-1'));

    await clearSession();

    expect(resolveAll()).toEqual([NONE, byok('gsk-b'), NONE]);
  });

  it('reads the backend address at each use', async () => {
    await start({}, 'tok-1');
    window.__TOLVA_CONFIG__ = { backendBaseUrl: 'http://127.0.0.1:8123' };
    expect(resolveSupadataAccess()).toEqual({ mode: 'backend', authToken: 'tok-1', baseURL: 'http://127.0.0.1:8123' });
  });
});
