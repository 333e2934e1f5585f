// Plugs the controller into the main window's shell: the shell's refresh and "Copied" mark
// are what the controller calls back, and the controller is the slot the shell calls for
// host captures, errors and window-wide keys.

import { createSessionController, type SessionController, type SessionShell } from './controller';

export function connectSession(shell: SessionShell): SessionController {
  return createSessionController({ shell });
}
