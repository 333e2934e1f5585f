// What the controller's parts share: the state, its setter and the outside parts.

import type { ServiceAccess } from '../../account/access';
import type { ClientTarget } from '../anthropicClient';
import type { FailureOrigin } from '../errors';
import type { SessionDeps } from './deps';
import type { SessionState } from './state';

export interface SessionCore {
  readonly deps: SessionDeps;
  getState(): SessionState;
  /** Changes the state, redraws, and saves to history when the conversation changed. */
  set(changes: Partial<SessionState>): void;
  /** Changes the state and redraws without asking for a save. */
  setUnsaved(changes: Partial<SessionState>): void;
  reportError(failure: unknown, origin?: FailureOrigin): void;
  target(access: ServiceAccess): ClientTarget;
}
