import { TriangleAlert, User } from 'lucide-react';
import type { ConversationClick } from '../../engine/session/controller';
import type { SessionState, Turn } from '../../engine/session/state';
import { AnswerCard } from './AnswerCard';
import { SaveNotice } from './SaveNotice';
import { StatusRow } from './StatusRow';

export interface ConversationProps {
  turns: readonly Turn[];
  busy: boolean;
  status: SessionState['status'];
  error: string | null;
  /** Retry on the last answer sends something (the session decides). */
  canRetry: boolean;
  onRetry(): void;
  onCopy(text: string): Promise<boolean>;
  onStop(): void;
  /** Every click; links among them open in the browser. */
  onClick(click: ConversationClick): void;
  /** The last save to history failed: a notice offers to save again. */
  historyUnsaved?: boolean;
  onRetrySave?(): void;
}

/** The last turn is an answer still arriving. */
export function isStreaming(turns: readonly Turn[], busy: boolean): boolean {
  return busy && turns[turns.length - 1]?.role === 'assistant';
}

/** Line breaks typed with Shift+Enter read as blanks in the bubble's one flow. */
function oneFlow(text: string): string {
  return text.replace(/\r?\n/g, ' ');
}

/** The turns in order, then the working status and the error line. */
export function Conversation({
  turns,
  busy,
  status,
  error,
  canRetry,
  onRetry,
  onCopy,
  onStop,
  onClick,
  historyUnsaved = false,
  onRetrySave = () => undefined,
}: ConversationProps) {
  const streaming = isStreaming(turns, busy);
  const last = turns.length - 1;
  return (
    <div className="conversation" data-testid="conversation" onClick={onClick}>
      {turns.map((turn, index) =>
        turn.role === 'user' ? (
          <div key={index} className="user-turn anim-message-enter">
            <p className="user-bubble">{oneFlow(turn.text)}</p>
            <span className="user-sign" aria-hidden="true">
              <User size={13} strokeWidth={2} />
            </span>
          </div>
        ) : (
          <AnswerCard
            key={index}
            text={turn.text}
            streaming={streaming && index === last}
            stopped={turn.stopped === true}
            canRetry={canRetry && index === last}
            onRetry={onRetry}
            onCopy={onCopy}
          />
        ),
      )}
      {busy && !streaming && <StatusRow status={status} onStop={onStop} />}
      {historyUnsaved && <SaveNotice onRetry={onRetrySave} />}
      {error !== null && (
        <div className="error-row" role="alert">
          <TriangleAlert size={15} strokeWidth={2} aria-hidden="true" />
          <span>{error}</span>
        </div>
      )}
    </div>
  );
}
