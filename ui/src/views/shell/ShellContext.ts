import { createContext, useContext } from 'react';

/** What the main window's frame offers to the views drawn inside it. */
export interface ShellOps {
  /** Re-evaluates the AI mode and redraws (sign-in, settings closed, expired session). */
  refresh(): void;
  /** Shows "Copied" in the title bar for two seconds (restarts when called again). */
  markCopied(): void;
  openSettings(): void;
  openHistory(): void;
  openGuide(): void;
  closeSettings(): void;
  closeHistory(): void;
  closeGuide(): void;
}

export const ShellContext = createContext<ShellOps | null>(null);

export function useShell(): ShellOps {
  const ops = useContext(ShellContext);
  if (!ops) throw new Error('useShell needs the main window view above it.');
  return ops;
}
