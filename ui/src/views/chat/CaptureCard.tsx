import { Trash2 } from 'lucide-react';

export interface CaptureCardProps {
  /** Base64 JPEG text of the capture. */
  image: string;
  onClear(): void;
}

/** The current capture, scaled down into a short black frame, with its clear button. */
export function CaptureCard({ image, onClear }: CaptureCardProps) {
  return (
    <section className="capture-card card" data-testid="capture-card">
      <div className="capture-frame">
        <img src={`data:image/jpeg;base64,${image}`} alt="captured" draggable={false} />
      </div>
      <button type="button" className="icon-button capture-clear" title="Clear" aria-label="Clear" onClick={onClear}>
        <Trash2 size={15} strokeWidth={1.75} aria-hidden="true" />
      </button>
    </section>
  );
}
