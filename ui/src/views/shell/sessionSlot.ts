// What the shell needs from the session controller (capture, conversation, actions).
// Until the controller exists, the placeholder below stands in: no content, nothing
// running, captures not kept.

export type ActionKey = 'V' | 'S' | 'T' | 'Q' | 'M' | 'R';

/** Catalogue order: position 1 to 6. */
export const ACTION_KEYS: readonly ActionKey[] = ['V', 'S', 'T', 'Q', 'M', 'R'];

export interface SessionKeyState {
  /** A capture or a link is present. */
  contentPresent: boolean;
  /** An action's option question is open. */
  pickerOpen: boolean;
  /** A conversation turn or a transcription is running. */
  busy: boolean;
}

export interface SessionSlot {
  /** A new capture from the host; null when the event carried no image. */
  startNewCapture(image: string | null): void;
  /** A failure to show in the conversation's error line. */
  reportError(error: unknown): void;
  /** Read at each key press. */
  keyState(): SessionKeyState;
  closePicker(): void;
  cancelRunning(): void;
  pickAction(key: ActionKey): void;
}

export const placeholderSession: SessionSlot = {
  startNewCapture: () => undefined,
  reportError: (error) => console.error('[Tolva] reportError:', error),
  keyState: () => ({ contentPresent: false, pickerOpen: false, busy: false }),
  closePicker: () => undefined,
  cancelRunning: () => undefined,
  pickAction: () => undefined,
};
