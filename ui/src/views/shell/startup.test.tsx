import { act, cleanup, screen } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installShellHost } from './shellTestKit';
import { startUp } from './startup';

let root: Root | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  cleanup();
  document.body.replaceChildren();
  window.location.hash = '';
});

function container(): HTMLElement {
  const el = document.createElement('div');
  document.body.append(el);
  return el;
}

describe('start-up', () => {
  it('draws nothing until the keys and the session have loaded', async () => {
    const fake = installShellHost(new Map([['anthropicApiKey', 'sk-ant-test']]));
    const pending: (() => void)[] = [];
    fake.handle('get_secret', ({ name }) => {
      const value = name === 'anthropicApiKey' ? 'sk-ant-test' : null;
      return new Promise<string | null>((resolve) => pending.push(() => resolve(value)));
    });
    const el = container();

    const started = startUp(el);
    await vi.waitFor(() => expect(pending).toHaveLength(4));
    expect(el.innerHTML).toBe('');

    for (const release of pending.slice(0, 3)) release();
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(el.innerHTML).toBe('');

    pending[3]?.();
    await act(async () => {
      root = await started;
    });
    expect(screen.getByTestId('drag-region')).toBeTruthy();
    expect(fake.callsTo('get_secret').map((a) => a.name).sort()).toEqual([
      'anthropicApiKey',
      'groqApiKey',
      'supadataApiKey',
      'tolvaSession',
    ]);
  });

  it('draws the sign-in screen when every load fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fake = installShellHost(new Map());
    fake.handle('get_secret', () => {
      throw 'The credential store is not available in this build of Zenlark yet.';
    });
    await act(async () => {
      root = await startUp(container());
    });
    expect(screen.getByTestId('sign-in-screen')).toBeTruthy();
    expect(screen.queryByTestId('drag-region')).toBeNull();
  });

  it('keeps the overlay route', async () => {
    window.location.hash = '#/overlay/x';
    const fake = installShellHost(new Map());
    fake.handle('get_overlay_image', () => null);
    fake.handle('get_overlay_scale', () => null);
    await act(async () => {
      root = await startUp(container());
    });
    expect(screen.getByTestId('overlay-view')).toBeTruthy();
    expect(screen.queryByTestId('main-view')).toBeNull();
  });
});
