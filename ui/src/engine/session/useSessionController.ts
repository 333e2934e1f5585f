// The session state for a React view, redrawn on every change of the controller.

import { useSyncExternalStore } from 'react';
import type { SessionController } from './controller';
import type { SessionState } from './state';

export function useSessionState(controller: SessionController): SessionState {
  return useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);
}
