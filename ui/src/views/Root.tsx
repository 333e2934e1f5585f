import { useEffect, useLayoutEffect, useState } from 'react';
import { rootFor } from '../route';
import { MainWindowFault, OverlayFault } from './fault/FaultScreens';
import { RenderFaultBoundary } from './fault/RenderFaultBoundary';
import { OverlayView } from './OverlayView';
import { MainWindow } from './shell/MainWindow';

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
