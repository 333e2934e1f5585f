import { useEffect, useState } from 'react';
import type { Viewport } from './layout';

function current(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The window's size in logical pixels; the host resizes the overlay for each monitor. */
export function useViewportSize(): Viewport {
  const [size, setSize] = useState(current);
  useEffect(() => {
    const onResize = (): void => {
      const next = current();
      setSize((prev) => (prev.width === next.width && prev.height === next.height ? prev : next));
    };
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}
