import { StrictMode } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { loadApiKeys } from '../../account/apiKeys';
import { loadSession } from '../../account/session';
import { Root } from '../Root';

/**
 * Loads the keys and the session, then draws. Nothing is drawn before both loads have
 * settled, so no view sees an empty key cache or a missing session that is in fact
 * stored; a failed load counts as unset.
 */
export async function startUp(container: Element): Promise<ReactRoot> {
  await Promise.allSettled([loadApiKeys(), loadSession()]);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  return root;
}
