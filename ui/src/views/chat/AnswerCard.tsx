import { Check, Copy, RefreshCw, Sparkles } from 'lucide-react';
import { AnswerMarkdown } from '../markdown/AnswerMarkdown';
import { useTimedFlag } from '../shell/useTimedFlag';

/** How long the card's Copy button reads "Copied". */
export const ANSWER_COPIED_MS = 1800;

export interface AnswerCardProps {
  text: string;
  streaming: boolean;
  /** Cut short by Stop or Escape: marked so, so it is never taken for a whole answer. */
  stopped?: boolean;
  /** Offered on the last answer when nothing runs and there are at least two turns. */
  canRetry: boolean;
  onRetry(): void;
  /** Resolves with whether the copy succeeded; only then does the button read "Copied". */
  onCopy(text: string): Promise<boolean>;
}

/** One answer: its header, its formatted text and, once complete, Retry and Copy (when it has text). */
export function AnswerCard({ text, streaming, stopped = false, canRetry, onRetry, onCopy }: AnswerCardProps) {
  const [copied, markCopied] = useTimedFlag(ANSWER_COPIED_MS);
  return (
    <article className="answer-card card anim-answer-reveal" data-testid="answer-card" data-streaming={streaming}>
      <header className="answer-header">
        <Sparkles className="answer-sign" size={14} strokeWidth={2} aria-hidden="true" />
        <span className="answer-name">Zenlark</span>
        {streaming && (
          <span className="answer-typing t-hint">
            <span className="typing-dot" aria-hidden="true" />
            typing…
          </span>
        )}
        {!streaming && (
          <span className="answer-tools">
            {canRetry && (
              <button type="button" className="answer-tool" title="Regenerate" onClick={onRetry}>
                <RefreshCw size={12} strokeWidth={2} aria-hidden="true" />
                Retry
              </button>
            )}
            {text !== '' && (
              <button
                type="button"
                className="answer-tool"
                title="Copy answer"
                data-copied={copied}
                onClick={() => {
                  void onCopy(text).then((copied) => {
                    if (copied) markCopied();
                  });
                }}
              >
                {copied ? (
                  <Check size={12} strokeWidth={2} aria-hidden="true" />
                ) : (
                  <Copy size={12} strokeWidth={2} aria-hidden="true" />
                )}
                {copied ? 'Copied' : 'Copy'}
              </button>
            )}
          </span>
        )}
      </header>
      <div className="answer-body">
        <AnswerMarkdown text={text} streaming={streaming} />
        {streaming && <span className="stream-caret anim-caret-blink" data-testid="stream-caret" aria-hidden="true" />}
      </div>
      {!streaming && stopped && <p className="answer-stopped t-hint">Stopped</p>}
    </article>
  );
}
