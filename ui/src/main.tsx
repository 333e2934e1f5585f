import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import '../../assets/style.css';
import { startUp } from './views/shell/startup';

const container = document.getElementById('root');
if (container) void startUp(container);
