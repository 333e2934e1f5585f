import { Sparkles } from 'lucide-react';
import type { CSSProperties } from 'react';
import { ACTIONS, type Action } from '../../engine/actions';
import { actionIcon } from '../../engine/actionIcons';
import { CloseButton, Dialog } from '../shell/frames';
import { KeyCap } from '../shell/KeyCap';
import { KEY_ORDER } from '../shell/keyRouter';
import '../shell/shell.css';
import './onboarding.css';

const TITLE = 'What Zenlark does';

function GuideRow({ action, position }: { action: Action; position: number }) {
  const Icon = actionIcon(action.key);
  const tint = { '--identity': action.color } as CSSProperties;
  return (
    <li className="guide-row">
      <span className="guide-tile" style={tint} aria-hidden="true">
        {Icon && <Icon size={17} strokeWidth={1.75} />}
      </span>
      <div className="guide-row-body">
        <div className="guide-row-head">
          <span className="guide-label">{action.label}</span>
          <KeyCap>{String(position)}</KeyCap>
        </div>
        <p className="guide-description">{action.description}</p>
      </div>
    </li>
  );
}

/** The six actions in catalogue order; Escape closes only this dialog. */
export function GuideDialog({ onClose }: { onClose(): void }) {
  const header = (
    <header className="frame-header guide-header">
      <span className="guide-header-tile" aria-hidden="true">
        <Sparkles size={17} strokeWidth={1.75} />
      </span>
      <div className="guide-heading">
        <h2 className="frame-title">{TITLE}</h2>
        <p className="guide-lead">Six ways to work through a screenshot</p>
      </div>
      <CloseButton onClose={onClose} />
    </header>
  );

  return (
    <Dialog title={TITLE} onClose={onClose} keyOrder={KEY_ORDER.guide} consumeEscape header={header}>
      <ol className="guide-list">
        {ACTIONS.map((action, index) => (
          <GuideRow key={action.key} action={action} position={index + 1} />
        ))}
      </ol>
      <footer className="guide-footer">
        Press <span className="mono">1–6</span> or hover a button to see its tooltip. Or just ask your own
        question.
      </footer>
    </Dialog>
  );
}
