import { Send, Square } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { VoiceButton } from './VoiceButton';

export const COMPOSER_INPUT_ID = 'composer-input';

export interface ComposerProps {
  text: string;
  placeholder: string;
  busy: boolean;
  recording: boolean;
  /** A change asks for the caret at the end of the field (voice input's text has arrived). */
  focusRequest: number;
  /** Enter belongs to an open option question, not to sending. */
  enterTaken: boolean;
  onChange(text: string): void;
  /** The send button: sends the question, or while a turn runs (the button is Stop then) stops it. */
  onSubmit(): void;
  onToggleMicrophone(): void;
}

/**
 * The question row: voice button, a one-line question field and the send button, which is
 * a Stop button while a turn runs, so stopping is always in sight.
 */
export function Composer({
  text,
  placeholder,
  busy,
  recording,
  focusRequest,
  enterTaken,
  onChange,
  onSubmit,
  onToggleMicrophone,
}: ComposerProps) {
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  // The request seen last; one made while the field is disabled waits for it to be enabled,
  // since a disabled field refuses the focus.
  const served = useRef(focusRequest);
  useEffect(() => {
    const field = fieldRef.current;
    if (field === null || field.disabled || served.current === focusRequest) return;
    served.current = focusRequest;
    field.focus();
    const end = field.value.length;
    field.setSelectionRange(end, end);
  }, [focusRequest, busy]);

  return (
    <div className="composer card raised" data-testid="composer">
      <VoiceButton recording={recording} busy={busy} onToggle={onToggleMicrophone} />
      <textarea
        ref={fieldRef}
        id={COMPOSER_INPUT_ID}
        className="composer-input"
        aria-label="Question"
        rows={1}
        placeholder={placeholder}
        value={text}
        disabled={busy}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing || enterTaken || busy) return;
          e.preventDefault();
          onSubmit();
        }}
      />
      {busy ? (
        <button type="button" className="send-button is-stop" title="Stop (Esc)" aria-label="Stop" onClick={onSubmit}>
          <Square size={13} strokeWidth={2.5} aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          className="send-button"
          title="Send (Enter)"
          aria-label="Send"
          disabled={text.trim() === ''}
          onClick={onSubmit}
        >
          <Send size={15} strokeWidth={2} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
