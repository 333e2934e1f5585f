import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import {
  clearSession,
  getSession,
  isSignedIn,
  loadSession,
  saveLoginResult,
  saveSession,
  type SessionRecord,
} from './session';

let bridge: FakeBridge;

async function loadFrom(text: string | null): Promise<void> {
  bridge.handle('get_secret', ({ name }) => (name === 'tolvaSession' ? text : null));
  await loadSession();
}

beforeEach(async () => {
  bridge = installFakeBridge();
  bridge.handle('set_secret', () => null);
  await loadFrom(null);
});

afterEach(() => {
  bridge.uninstall();
});

describe('loadSession', () => {
  const cases: [label: string, stored: string | null, session: SessionRecord | null, signedIn: boolean][] = [
    ['nothing stored', null, null, false],
    ['an empty text', '', null, false],
    ['a blank text', ' \n\t ', null, false],
    ['text that is not JSON', '{"token":"abc"', null, false],
    ['JSON that is not an object', '"abc"', null, false],
    ['JSON null', 'null', null, false],
    ['an array', '[{"token":"abc"}]', null, false],
    ['no token', '{"email":"a@b.c"}', null, false],
    ['token ""', '{"token":"","email":"a@b.c"}', null, false],
    ['token 5', '{"token":5,"email":"a@b.c"}', null, false],
    // Held, because the token is a non-empty string, but blank: not signed in.
    ['token of blanks', '{"token":"  ","email":"a@b.c"}', { token: '  ', email: 'a@b.c' }, false],
    ['valid without name', '{"token":"tok-1","email":"a@b.c"}', { token: 'tok-1', email: 'a@b.c' }, true],
    [
      'valid with name',
      '{"token":"tok-1","email":"a@b.c","name":"Ada Lovelace"}',
      { token: 'tok-1', email: 'a@b.c', name: 'Ada Lovelace' },
      true,
    ],
    ['name null', '{"token":"tok-1","email":"a@b.c","name":null}', { token: 'tok-1', email: 'a@b.c' }, true],
  ];

  it.each(cases)('%s', async (_label, stored, session, signedIn) => {
    await loadFrom('{"token":"previous","email":"p@q.r"}');
    await loadFrom(stored);

    expect(getSession()).toEqual(session);
    expect(isSignedIn()).toBe(signedIn);
    expect(bridge.callsTo('get_secret').at(-1)).toEqual({ name: 'tolvaSession' });
    // An unusable record is not removed from the store by loading.
    expect(bridge.callsTo('set_secret')).toEqual([]);
  });

  it('holds no session when the read fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await loadFrom('{"token":"previous","email":"p@q.r"}');
    bridge.handle('get_secret', () => {
      throw 'The credential store is locked.';
    });

    await expect(loadSession()).resolves.toBeUndefined();
    expect(getSession()).toBeNull();
    expect(isSignedIn()).toBe(false);
  });
});

describe('saveSession and clearSession', () => {
  it('stores the record as JSON in member order and holds it after the host confirms', async () => {
    await saveSession({ name: 'Ada', email: 'a@b.c', token: 'tok-2' });
    await saveLoginResult({ token: 'tok-3', email: 'g@b.c', name: null });

    expect(bridge.callsTo('set_secret')).toEqual([
      { name: 'tolvaSession', value: '{"token":"tok-2","email":"a@b.c","name":"Ada"}' },
      { name: 'tolvaSession', value: '{"token":"tok-3","email":"g@b.c"}' },
    ]);
    expect(getSession()).toEqual({ token: 'tok-3', email: 'g@b.c' });
    expect(isSignedIn()).toBe(true);
  });

  it('leaves memory unchanged when storing fails', async () => {
    await loadFrom('{"token":"tok-1","email":"a@b.c"}');
    bridge.handle('set_secret', () => {
      throw 'The credential store is locked.';
    });

    await expect(saveSession({ token: 'tok-2', email: 'x@y.z' })).rejects.toBe('The credential store is locked.');
    expect(getSession()).toEqual({ token: 'tok-1', email: 'a@b.c' });
    await expect(clearSession()).rejects.toBe('The credential store is locked.');
    expect(isSignedIn()).toBe(true);
  });

  it('clears by storing the empty value', async () => {
    await loadFrom('{"token":"tok-1","email":"a@b.c"}');

    await clearSession();

    expect(bridge.callsTo('set_secret')).toEqual([{ name: 'tolvaSession', value: '' }]);
    expect(getSession()).toBeNull();
    expect(isSignedIn()).toBe(false);
  });
});
