import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../bridge.fake';
import { Root } from './Root';

afterEach(() => {
  cleanup();
  window.location.hash = '';
  document.body.className = '';
});

async function setHash(hash: string): Promise<void> {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

describe('Root', () => {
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
