import { Send } from 'lucide-react';
import { VoiceButton } from './VoiceButton';

/** Voice input puts the focus back here by this id once its text has arrived. */
export const COMPOSER_INPUT_ID = 'composer-input';

export interface ComposerProps {
  text: string;
  placeholder: string;
  busy: boolean;
  recording: boolean;
  /** Enter belongs to an open option question, not to sending. */
  enterTaken: boolean;
  onChange(text: string): void;
  onSubmit(): void;
  onToggleMicrophone(): void;
}

/** The question row: voice button, a one-line question field and the send button. */
export function Composer({
  text,
  placeholder,
  busy,
  recording,
  enterTaken,
  onChange,
  onSubmit,
  onToggleMicrophone,
}: ComposerProps) {
  return (
    <div className="composer card raised" data-testid="composer">
      <VoiceButton recording={recording} busy={busy} onToggle={onToggleMicrophone} />
      <textarea
        id={COMPOSER_INPUT_ID}
        className="composer-input"
        aria-label="Question"
        rows={1}
        placeholder={placeholder}
        value={text}
        disabled={busy}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing || enterTaken) return;
          e.preventDefault();
          onSubmit();
        }}
      />
      <button
        type="button"
        className="send-button"
        title="Send (Enter)"
        aria-label="Send"
        disabled={busy || text.trim() === ''}
        onClick={onSubmit}
      >
        <Send size={15} strokeWidth={2} aria-hidden="true" />
      </button>
    </div>
  );
}
