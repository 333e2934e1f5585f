// The capture overlay's page: only the overlay's own code, so its window is ready at
// once and costs the shared web process little. The main window's views, the Markdown
// renderer and the service clients are never loaded here.
import '../../assets/style.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { OverlayFault } from './views/fault/FaultScreens';
import { RenderFaultBoundary } from './views/fault/RenderFaultBoundary';
import { OverlayView } from './views/overlay/OverlayView';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <RenderFaultBoundary fallback={() => <OverlayFault />}>
        <OverlayView />
      </RenderFaultBoundary>
    </StrictMode>,
  );
}
