import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import '../../assets/style.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from './views/Root';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
