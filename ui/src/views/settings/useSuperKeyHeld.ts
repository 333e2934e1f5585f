import { useEffect, useRef, type RefObject } from 'react';

// Names the Super (Windows) key's own press goes by.
const SUPER_KEY_NAMES = new Set(['Super', 'Meta', 'OS']);

/**
 * Whether the Super key is held, followed from its own press and release. WebKitGTK sets
 * neither `metaKey` nor the Super modifier state on a key pressed while Super is down, so
 * that key's own events are the only sign of it.
 */
export function useSuperKeyHeld(): RefObject<boolean> {
  const held = useRef(false);
  useEffect(() => {
    const down = (e: KeyboardEvent): void => {
      if (SUPER_KEY_NAMES.has(e.key)) held.current = true;
    };
    const up = (e: KeyboardEvent): void => {
      if (SUPER_KEY_NAMES.has(e.key)) held.current = false;
    };
    // A release outside the window never arrives.
    const reset = (): void => {
      held.current = false;
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', reset);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', reset);
    };
  }, []);
  return held;
}
