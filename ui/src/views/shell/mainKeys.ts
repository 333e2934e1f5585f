// The main window's own keys, after every panel and dialog had its turn: Escape closes
// the option question (unless a panel or dialog took it to close itself) or else cancels
// the running request; 1–6 and the action letters start an action when there is content,
// nothing else is going on and the user is not typing.

import { actionAtPosition, isActionKey, type ActionKey } from '../../engine/actions';
import { isEditable } from './editable';
import { isModalOpen } from './modalFocus';
import type { SessionSlot } from './sessionSlot';

/** The action a key's character names, by position (1–6) or letter (either case). */
export function actionForKey(key: string): ActionKey | null {
  if (key.length !== 1) return null;
  if (key >= '1' && key <= '9') return actionAtPosition(Number(key))?.key ?? null;
  const upper = key.toUpperCase();
  return isActionKey(upper) ? upper : null;
}

/** Never consumes: it is the last handler. */
export function handleMainKey(event: KeyboardEvent, session: SessionSlot): boolean {
  const state = session.keyState();
  if (event.key === 'Escape') {
    if (state.pickerOpen) {
      // One Escape closes one layer: the panel in front goes first, the question stays.
      if (isModalOpen()) return false;
      event.preventDefault();
      session.closePicker();
    } else if (state.busy) {
      event.preventDefault();
      session.cancelRunning();
    }
    return false;
  }
  const action = actionForKey(event.key);
  if (action === null) return false;
  if (!state.contentPresent || state.pickerOpen || state.busy || isEditable(event.target)) return false;
  event.preventDefault();
  session.pickAction(action);
  return false;
}
