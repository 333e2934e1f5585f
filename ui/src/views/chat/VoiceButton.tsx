import { Mic } from 'lucide-react';

export interface VoiceButtonProps {
  recording: boolean;
  busy: boolean;
  onToggle(): void;
}

/** Decorative level bars; they do not follow the real input level. */
function LevelBars() {
  return (
    <span className="level-bars" role="img" aria-label="Recording">
      <span className="anim-wave" />
      <span className="anim-wave" />
      <span className="anim-wave" />
      <span className="anim-wave" />
    </span>
  );
}

/** The microphone toggle. A running recording can always be stopped, even while busy. */
export function VoiceButton({ recording, busy, onToggle }: VoiceButtonProps) {
  const tooltip = recording ? 'Stop recording' : 'Voice input';
  return (
    <button
      type="button"
      className={recording ? 'voice-button is-recording anim-pulse-ring' : 'voice-button'}
      title={tooltip}
      aria-label={tooltip}
      disabled={busy && !recording}
      onClick={onToggle}
    >
      {recording ? <LevelBars /> : <Mic size={16} strokeWidth={1.75} aria-hidden="true" />}
    </button>
  );
}
