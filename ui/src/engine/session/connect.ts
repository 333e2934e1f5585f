// Plugs the controller into the main window's shell: the slot the shell calls for host
// captures, errors and window-wide keys is the controller itself.

import type { SessionSlot } from '../../views/shell/sessionSlot';
import { createSessionController, type SessionController, type SessionShell } from './controller';

export type ConnectedSession = SessionController & SessionSlot;

export function connectSession(shell: SessionShell): ConnectedSession {
  return createSessionController({ shell });
}
