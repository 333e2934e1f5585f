import { CornerDownLeft, X } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import type { Action } from '../../engine/actions';
import { KeyCap } from '../shell/KeyCap';
import { useKeyLayer } from '../shell/KeyRouterContext';
import { KEY_ORDER } from '../shell/keyRouter';
import { isModalOpen } from '../shell/modalFocus';
import { questionKeyEffect, type QuestionFocus } from './questionKeys';

export interface OptionQuestionProps {
  /** An action with options; the panel draws nothing for one without. */
  action: Action;
  /** A listed choice's id, or (free answers only) the trimmed typed text. */
  onPick(choiceId: string | null, typed: string | null): void;
  onClose(): void;
}

/**
 * An action's option question under the action bar. It takes the focus when it opens and
 * answers its keys for the whole window, after the panels and dialogs: while one of them
 * covers the window, the keys are theirs. The highlight follows the keyboard focus among
 * the choices, and Enter on a focused control is that control's.
 */
export function OptionQuestion({ action, onPick, onClose }: OptionQuestionProps) {
  const options = action.options;
  const choices = options?.choices ?? [];
  const [highlighted, setHighlighted] = useState(0);
  const [typed, setTyped] = useState('');
  const panelRef = useRef<HTMLDivElement>(null);
  const typedRef = useRef<HTMLInputElement>(null);
  const choiceRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const choiceId = `${useId()}choice-`;

  useEffect(() => panelRef.current?.focus(), []);

  useEffect(() => {
    const choice = choiceRefs.current[highlighted];
    if (choice && typeof choice.scrollIntoView === 'function') choice.scrollIntoView({ block: 'nearest' });
  }, [highlighted]);

  const pickAt = (index: number): void => {
    const choice = choices[index];
    if (choice) onPick(choice.id, null);
  };
  const submitTyped = (): void => {
    const text = typed.trim();
    if (text !== '') onPick(null, text);
  };

  const focusOf = (target: EventTarget | null): QuestionFocus => {
    if (target === typedRef.current) return 'typed answer';
    const inPanel = target instanceof HTMLButtonElement && panelRef.current?.contains(target);
    return inPanel ? 'control' : 'elsewhere';
  };

  useKeyLayer(KEY_ORDER.question, (e) => {
    if (isModalOpen()) return false;
    const labels = choices.map((c) => c.label);
    const focus = focusOf(e.target);
    const effect = questionKeyEffect(e, labels, highlighted, focus);
    if (effect === null) return false;
    e.preventDefault();
    if (effect.kind === 'close') onClose();
    else if (effect.kind === 'pick') pickAt(effect.index);
    else if (effect.kind === 'press') (e.target as HTMLButtonElement).click();
    else if (choiceRefs.current.includes(e.target as HTMLButtonElement)) choiceRefs.current[effect.index]?.focus();
    else setHighlighted(effect.index);
    return true;
  });

  if (!options) return null;
  return (
    <div
      ref={panelRef}
      className="option-question card raised"
      role="group"
      aria-label={options.title}
      aria-activedescendant={choices.length > 0 ? `${choiceId}${highlighted}` : undefined}
      tabIndex={-1}
    >
      <header className="question-header">
        <h3 className="question-title">{options.title}</h3>
        <button type="button" className="icon-button" title="Cancel (Esc)" aria-label="Cancel (Esc)" onClick={onClose}>
          <X size={15} strokeWidth={1.75} aria-hidden="true" />
        </button>
      </header>
      <div className="question-choices">
        {choices.map((choice, index) => {
          const lit = index === highlighted;
          return (
            <button
              key={choice.id}
              ref={(el) => {
                choiceRefs.current[index] = el;
              }}
              id={`${choiceId}${index}`}
              type="button"
              className="question-choice"
              data-highlighted={lit}
              aria-current={lit ? 'true' : undefined}
              aria-label={choice.label}
              onMouseEnter={() => setHighlighted(index)}
              onFocus={() => setHighlighted(index)}
              onClick={() => onPick(choice.id, null)}
            >
              {index < 9 && (
                <span className="choice-badge" aria-hidden="true">
                  {index + 1}
                </span>
              )}
              <span>{choice.label}</span>
              {lit && <CornerDownLeft className="choice-enter" size={12} strokeWidth={2} aria-hidden="true" />}
            </button>
          );
        })}
      </div>
      {options.allowCustom && (
        <form
          className="question-custom"
          onSubmit={(e) => {
            e.preventDefault();
            submitTyped();
          }}
        >
          <input
            ref={typedRef}
            type="text"
            aria-label="Custom option"
            placeholder="something else…"
            spellCheck={false}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              submitTyped();
            }}
          />
          <button type="submit" className="secondary-button question-ok" disabled={typed.trim() === ''}>
            OK
            <CornerDownLeft size={12} strokeWidth={2} aria-hidden="true" />
          </button>
        </form>
      )}
      <footer className="question-keys t-hint">
        <span>
          <KeyCap>↑</KeyCap>
          <KeyCap>↓</KeyCap> navigate
        </span>
        <span>
          <KeyCap>Enter</KeyCap> select
        </span>
        <span>
          <KeyCap>1–9</KeyCap> quick pick
        </span>
        <span className="question-keys-end">
          <KeyCap>Esc</KeyCap> cancel
        </span>
      </footer>
    </div>
  );
}
