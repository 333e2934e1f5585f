/** The muted line before the first turn. */
export function HintLine({ text }: { text: string }) {
  return (
    <p className="hint-line t-hint" data-testid="hint-line">
      {text}
    </p>
  );
}
