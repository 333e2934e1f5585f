// Start at log-on. The system's registration is the only truth; nothing is kept here.

import { autostart } from '../bridge';

/** Whether the program is registered to start at log-on; false when the host can't tell. */
export async function isAutostartEnabled(): Promise<boolean> {
  try {
    return (await autostart.isEnabled()) === true;
  } catch (e) {
    console.error('[Tolva] isAutostartEnabled failed:', e);
    return false;
  }
}

/** Registers or unregisters only when the current state differs; failures propagate. */
export async function setAutostart(enabled: boolean): Promise<void> {
  if ((await isAutostartEnabled()) === enabled) return;
  if (enabled) await autostart.enable();
  else await autostart.disable();
}
