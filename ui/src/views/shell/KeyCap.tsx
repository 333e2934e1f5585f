/** A key or shortcut drawn as a key cap, in the monospace face. */
export function KeyCap({ children }: { children: string }) {
  return <kbd className="keycap">{children}</kbd>;
}
