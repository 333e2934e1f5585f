import type { CSSProperties } from 'react';
import { ACTIONS, type Action, type ActionKey } from '../../engine/actions';
import { ACTION_ICONS } from '../../engine/actionIcons';

export type ActionButtonLook = 'open' | 'suggested' | 'idle';

/** "Label (key 3 or T)", a blank line, the description; the suggested action says so. */
export function actionTooltip(action: Action, position: number, suggested: boolean): string {
  const lead = suggested ? ' — recommended for this content (key ' : ' (key ';
  return `${action.label}${lead}${position} or ${action.key})\n\n${action.description}`;
}

export interface ActionBarProps {
  openQuestion: ActionKey | null;
  /** The analysis' suggestion, already dropped once a question is open or a turn exists. */
  suggested: ActionKey | null;
  busy: boolean;
  onPick(key: ActionKey): void;
}

function lookOf(key: ActionKey, openQuestion: ActionKey | null, suggested: ActionKey | null): ActionButtonLook {
  if (openQuestion === key) return 'open';
  if (suggested === key) return 'suggested';
  return 'idle';
}

/** The six actions in catalogue order, one equal column each. */
export function ActionBar({ openQuestion, suggested, busy, onPick }: ActionBarProps) {
  return (
    <div className="action-bar" role="group" aria-label="Actions">
      {ACTIONS.map((action, index) => {
        const Icon = ACTION_ICONS[action.key];
        const position = index + 1;
        const look = lookOf(action.key, openQuestion, suggested);
        const identity = { '--identity': `var(--action-${action.key.toLowerCase()})` } as CSSProperties;
        return (
          <button
            key={action.key}
            type="button"
            className="action-button"
            data-look={look}
            style={identity}
            title={actionTooltip(action, position, look === 'suggested')}
            aria-label={action.label}
            aria-expanded={action.options ? look === 'open' : undefined}
            disabled={busy}
            onClick={() => onPick(action.key)}
          >
            <span className="action-position" aria-hidden="true">
              {position}
            </span>
            <Icon size={17} strokeWidth={1.75} aria-hidden="true" />
            <span className="action-label">{action.label}</span>
            {action.options && <span className="action-options-dot" aria-hidden="true" />}
          </button>
        );
      })}
    </div>
  );
}
