import { useCallback, useEffect, useRef, useState } from 'react';
import { appWindow } from '../../bridge';
import { useHostEvent } from './useHostEvent';

/**
 * Whether the window is maximised: asked once on mount and again after every resize,
 * so a change by any means (double click, window manager, keyboard) shows. A failed
 * question keeps the last answer; an older answer never overwrites a newer one.
 */
export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  const asked = useRef(0);
  const alive = useRef(true);

  const ask = useCallback((): void => {
    const ticket = ++asked.current;
    appWindow.isMaximized().then(
      (value) => {
        if (alive.current && ticket === asked.current) setMaximized(value === true);
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    ask();
    return () => {
      alive.current = false;
    };
  }, [ask]);

  useHostEvent('window-resized', ask);
  return maximized;
}
