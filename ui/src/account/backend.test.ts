import { afterEach, describe, expect, it } from 'vitest';
import { isBackendSetUp } from './backend';

describe('isBackendSetUp', () => {
  afterEach(() => {
    delete window.__TOLVA_CONFIG__;
  });

  it.each<[string, boolean]>([
    ['https://api.zenlark.invalid', false],
    ['https://API.Zenlark.INVALID', false],
    ['https://api.zenlark.invalid.', false],
    ['https://invalid', false],
    ['http://api.zenlark.invalid:8443/base', false],
    ['https://api.zenlark.example', true],
    ['https://invalid.example.com', true],
    ['https://api.invalidation.io', true],
    ['http://127.0.0.1:40123', true],
    ['http://localhost:8080', true],
    ['', true],
  ])('%j → %s', (base, setUp) => {
    expect(isBackendSetUp(base)).toBe(setUp);
  });

  it('reads the base the host passed to the page', () => {
    window.__TOLVA_CONFIG__ = { backendBaseUrl: 'https://api.zenlark.invalid' };
    expect(isBackendSetUp()).toBe(false);
    window.__TOLVA_CONFIG__ = { backendBaseUrl: 'https://backend.example.com' };
    expect(isBackendSetUp()).toBe(true);
  });
});
