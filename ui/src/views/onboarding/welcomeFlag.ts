// Whether the welcome dialog has been dismissed, kept beside the settings record in the
// page's localStorage. Only "1" counts as seen.

export const WELCOME_FLAG_KEY = 'tolva.onboarding.v1.seen';

/** Unreadable storage counts as not seen: better one welcome too many than none. */
export function hasSeenWelcome(): boolean {
  try {
    return window.localStorage.getItem(WELCOME_FLAG_KEY) === '1';
  } catch (e) {
    console.error('[Tolva] hasSeenWelcome failed:', e);
    return false;
  }
}

/** A failed write only means the welcome comes back at the next start. */
export function rememberWelcomeSeen(): void {
  try {
    window.localStorage.setItem(WELCOME_FLAG_KEY, '1');
  } catch (e) {
    console.error('[Tolva] rememberWelcomeSeen failed:', e);
  }
}
