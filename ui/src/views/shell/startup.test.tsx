import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import type { Root as ReactRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../bridge.fake';
import { installShellHost } from './shellTestKit';
import { Root, rootFor, startUp, type RootName } from './startup';

let root: ReactRoot | null = null;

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

describe('rootFor', () => {
  const cases: [hash: string, root: RootName][] = [
    ['#/overlay', 'overlay'],
    ['#/overlay/', 'overlay'],
    ['#/overlay?monitor=2', 'overlay'],
    ['#/overlayed', 'overlay'],
    ['', 'main'],
    ['#', 'main'],
    ['#/', 'main'],
    ['#/main', 'main'],
    ['#overlay', 'main'],
    ['#/Overlay', 'main'],
    ['/overlay', 'main'],
    ['#/settings#/overlay', 'main'],
  ];

  it.each(cases)('%j → %s', (hash, root) => {
    expect(rootFor(hash)).toBe(root);
  });
});

async function setHash(hash: string): Promise<void> {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

describe('Root', () => {
  afterEach(() => {
    cleanup();
    window.location.hash = '';
    document.body.className = '';
  });

  beforeEach(() => {
    // The overlay view asks the host for its picture as it starts.
    const fake = installFakeBridge();
    fake.handle('get_overlay_image', () => null);
    fake.handle('get_overlay_scale', () => null);
  });

  it('shows only the overlay view, with the overlay body style, under #/overlay', () => {
    window.location.hash = '#/overlay';
    render(<Root />);
    expect(screen.getByTestId('overlay-view')).toBeTruthy();
    expect(screen.queryByTestId('main-view')).toBeNull();
    expect(screen.queryByText('Zenlark')).toBeNull();
    expect(document.body.classList.contains('overlay')).toBe(true);
  });

  it('shows the main view without a fragment', () => {
    render(<Root />);
    expect(screen.getByTestId('main-view')).toBeTruthy();
    expect(screen.getByText('Zenlark')).toBeTruthy();
    expect(screen.queryByTestId('overlay-view')).toBeNull();
    expect(document.body.classList.contains('overlay')).toBe(false);
  });

  it('follows fragment changes both ways', async () => {
    render(<Root />);
    await setHash('#/overlay');
    await waitFor(() => expect(screen.getByTestId('overlay-view')).toBeTruthy());
    expect(document.body.classList.contains('overlay')).toBe(true);

    await setHash('#/');
    await waitFor(() => expect(screen.getByTestId('main-view')).toBeTruthy());
    expect(document.body.classList.contains('overlay')).toBe(false);
  });
});
