// Test helper: records the keys that reach the main window's own handler, i.e. those no
// dialog consumed.
import { useKeyLayer } from '../shell/KeyRouterContext';
import { KEY_ORDER } from '../shell/keyRouter';

export function MainKeyProbe({ seen }: { seen: string[] }) {
  useKeyLayer(KEY_ORDER.main, (e) => {
    seen.push(e.key);
    return false;
  });
  return null;
}
