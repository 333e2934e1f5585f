// What the shell needs from the session controller: host captures, errors and the
// window-wide action keys. The controller itself fills the slot.

import type { SessionController } from '../../engine/session/controller';

export type { ActionKey } from '../../engine/actions';
export type { SessionKeyState } from '../../engine/session/controller';

export type SessionSlot = Pick<
  SessionController,
  'startNewCapture' | 'reportError' | 'keyState' | 'closePicker' | 'cancelRunning' | 'pickAction'
>;
