import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge.fake';
import { isAutostartEnabled, setAutostart } from './autostart';

let bridge: FakeBridge;

function registered(answer: boolean | 'fails'): void {
  bridge.handle('autostart_is_enabled', () => {
    if (answer === 'fails') throw 'The autostart folder cannot be read.';
    return answer;
  });
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle('autostart_enable', () => null);
  bridge.handle('autostart_disable', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  bridge.uninstall();
});

it.each([
  [true, true],
  [false, false],
  ['fails', false],
] as const)('isAutostartEnabled when the host answers %s → %s', async (answer, expected) => {
  registered(answer);
  await expect(isAutostartEnabled()).resolves.toBe(expected);
});

describe('setAutostart', () => {
  it.each([
    [true, true, []],
    [false, false, []],
    [false, true, ['autostart_enable']],
    [true, false, ['autostart_disable']],
    ['fails', true, ['autostart_enable']],
    ['fails', false, []],
  ] as const)('registered %s, wanted %s → %j', async (answer, wanted, requests) => {
    registered(answer);
    await setAutostart(wanted);
    const changes = bridge.calls.map((c) => c.cmd).filter((cmd) => cmd !== 'autostart_is_enabled');
    expect(changes).toEqual(requests);
    expect(bridge.callsTo('autostart_is_enabled')).toHaveLength(1);
  });

  it('lets a failed change reach the caller', async () => {
    registered(false);
    bridge.handle('autostart_enable', () => {
      throw 'The autostart entry could not be written.';
    });
    await expect(setAutostart(true)).rejects.toBe('The autostart entry could not be written.');
  });
});
