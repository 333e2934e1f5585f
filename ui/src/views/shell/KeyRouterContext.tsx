import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { KeyRouter, type KeyHandler } from './keyRouter';
import { useLatest } from './useLatest';

const KeyRouterContext = createContext<KeyRouter | null>(null);

/** Owns the window's keydown listener for everything drawn inside it. */
export function KeyRouterProvider({ children }: { children: ReactNode }) {
  const [router] = useState(() => new KeyRouter());
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent): void => router.dispatch(e);
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [router]);
  return <KeyRouterContext.Provider value={router}>{children}</KeyRouterContext.Provider>;
}

/** Registers `handler` at `order` for as long as the component is mounted. */
export function useKeyLayer(order: number, handler: KeyHandler): void {
  const router = useContext(KeyRouterContext);
  if (!router) throw new Error('useKeyLayer needs a KeyRouterProvider above it.');
  const latest = useLatest(handler);
  useEffect(() => router.add(order, (e) => latest.current(e)), [router, order, latest]);
}
