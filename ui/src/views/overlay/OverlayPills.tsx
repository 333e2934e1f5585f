function PulseDot() {
  return <span className="overlay-pulse-dot" aria-hidden="true" />;
}

/** The instruction at the top of the window. */
export function HintPill({ dragging }: { dragging: boolean }) {
  return (
    <div className="overlay-pill overlay-hint" data-testid="overlay-hint">
      <PulseDot />
      {dragging ? (
        <span>Release to capture</span>
      ) : (
        <>
          <span>Select an area</span>
          <span className="overlay-faint">·</span>
          <kbd className="overlay-keycap">Esc</kbd>
          <span>— cancel</span>
        </>
      )}
    </div>
  );
}

export function ProcessingPill() {
  return (
    <div className="overlay-pill overlay-processing" data-testid="overlay-processing">
      <PulseDot />
      <span>Processing…</span>
    </div>
  );
}
