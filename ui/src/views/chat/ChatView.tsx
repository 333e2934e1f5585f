import { useEffect, useRef } from 'react';
import { getAction } from '../../engine/actions';
import type { SessionController } from '../../engine/session/controller';
import { canRetry } from '../../engine/session/retry';
import { contentPresent, isValidLink } from '../../engine/session/state';
import { useSessionState } from '../../engine/session/useSessionController';
import { loadAnswerRenderer } from '../markdown/AnswerMarkdown';
import { ActionBar } from './ActionBar';
import { CaptureCard } from './CaptureCard';
import './chat.css';
import { composerPlaceholder, hintText, linkPlaceholder } from './chatTexts';
import { Composer } from './Composer';
import { Conversation, isStreaming } from './Conversation';
import { EmptyState } from './EmptyState';
import { useFollowScroll } from './followScroll';
import { HintLine } from './HintLine';
import { LinkField } from './LinkField';
import { OptionQuestion } from './OptionQuestion';
import { ToolIndicator } from './ToolIndicator';

export interface ChatViewProps {
  controller: SessionController;
  /** The capture shortcut shown in the empty state. */
  shortcut: string;
  /** Runs the capture sequence (the host hides this window). */
  onCapture(): void;
}

/**
 * The main window's working area: capture, link, actions and their question, the
 * conversation and the composer. Everything shown comes from the session state and
 * every control calls the session controller.
 */
export function ChatView({ controller, shortcut, onCapture }: ChatViewProps) {
  const state = useSessionState(controller);
  const linkField = useRef<HTMLInputElement>(null);
  const present = contentPresent(state);
  const { turns, busy } = state;
  const noTurns = turns.length === 0;
  const streaming = isStreaming(turns, busy);
  const openAction = state.openQuestion !== null ? getAction(state.openQuestion) : undefined;
  // The answer's renderer loads while the request is on its way.
  useEffect(() => {
    if (busy) void loadAnswerRenderer();
  }, [busy]);
  const follow = useFollowScroll({
    turnCount: turns.length,
    busy,
    error: state.error,
    streaming,
    lastTextLength: turns[turns.length - 1]?.text.length ?? 0,
  });

  return (
    <main className="chat-view" data-testid="working-view">
      <div className="chat-head">
        <div className="chat-column">
          {state.image !== null && <CaptureCard image={state.image} onClear={controller.clearCapture} />}
          <LinkField
            inputRef={linkField}
            value={state.linkText}
            placeholder={linkPlaceholder(state)}
            lit={state.analysing || isValidLink(state.linkText)}
            onChange={controller.setLinkText}
            onFocus={controller.onLinkFieldFocus}
          />
          {present && (
            <ActionBar
              openQuestion={state.openQuestion}
              suggested={state.openQuestion === null && noTurns ? state.suggestedAction : null}
              busy={busy}
              onPick={controller.pickAction}
            />
          )}
          {present && openAction?.options && (
            <OptionQuestion
              key={openAction.key}
              action={openAction}
              onPick={(choiceId, typed) => controller.pickOption(openAction.key, choiceId, typed)}
              onClose={controller.closePicker}
            />
          )}
        </div>
      </div>

      <div className="chat-scroll" ref={follow.areaRef} onScroll={follow.onScroll} data-testid="chat-scroll">
        <div className="chat-column chat-flow">
          {!present && (
            <EmptyState shortcut={shortcut} onCapture={onCapture} onPasteLink={() => linkField.current?.focus()} />
          )}
          {present && noTurns && !busy && state.error === null && <HintLine text={hintText(state)} />}
          {state.toolIndicator !== null && <ToolIndicator indicator={state.toolIndicator} />}
          {present && (
            <Conversation
              turns={turns}
              busy={busy}
              status={state.status}
              error={state.error}
              canRetry={canRetry(state)}
              onRetry={controller.regenerate}
              onCopy={controller.copyAnswer}
              onStop={controller.cancelRunning}
              onClick={controller.onConversationClick}
              historyUnsaved={state.historyUnsaved === true}
              onRetrySave={controller.retryHistorySave}
            />
          )}
        </div>
      </div>

      {present && (
        <div className="chat-foot">
          <div className="chat-column">
            <Composer
              text={state.composerText}
              placeholder={composerPlaceholder(state)}
              busy={busy}
              recording={state.recording}
              focusRequest={state.composerFocusRequest}
              enterTaken={state.openQuestion !== null}
              onChange={controller.setComposerText}
              onSubmit={controller.submitComposer}
              onToggleMicrophone={() => void controller.toggleMicrophone()}
            />
          </div>
        </div>
      )}
    </main>
  );
}
