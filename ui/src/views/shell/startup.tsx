// Start-up: loads what every view reads, then draws the window the page is for. The page's
// location fragment names the window: "#/overlay..." is the capture overlay, anything else
// the main window.

import { StrictMode, useEffect, useLayoutEffect, useState } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import { MainWindowFault, OverlayFault } from '../fault/FaultScreens';
import { RenderFaultBoundary } from '../fault/RenderFaultBoundary';
import { OverlayView } from '../overlay/OverlayView';
import { MainWindow } from './MainWindow';

export type RootName = 'overlay' | 'main';

/** Which view a page shows, from its location fragment (`location.hash`, with the "#"). */
export function rootFor(hash: string): RootName {
  return hash.startsWith('#/overlay') ? 'overlay' : 'main';
}

/** Picks the view from the location fragment and follows its changes. */
export function Root() {
  const [hash, setHash] = useState(() => window.location.hash);

  useEffect(() => {
    const onHashChange = (): void => setHash(window.location.hash);
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);

  const root = rootFor(hash);

  // Before paint, so the overlay never flashes the main window's background or scrollbars.
  useLayoutEffect(() => {
    document.body.classList.toggle('overlay', root === 'overlay');
    document.documentElement.classList.toggle('overlay', root === 'overlay');
  }, [root]);

  // A fault while drawing either window shows a way out instead of an empty page.
  return root === 'overlay' ? (
    <RenderFaultBoundary key="overlay" fallback={() => <OverlayFault />}>
      <OverlayView />
    </RenderFaultBoundary>
  ) : (
    <RenderFaultBoundary key="main" fallback={(error) => <MainWindowFault error={error} />}>
      <MainWindow />
    </RenderFaultBoundary>
  );
}

/**
 * Loads the keys and the session, then draws. Nothing is drawn before both loads have
 * settled, so no view sees an empty key cache or a missing session that is in fact
 * stored; a failed load counts as unset.
 */
export async function startUp(container: Element): Promise<ReactRoot> {
  await Promise.allSettled([loadApiKeys(), loadSession()]);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  return root;
}
