/** The overlay window's view: the whole window, black. */
export function OverlayView() {
  return <div className="overlay-view" data-testid="overlay-view" />;
}
