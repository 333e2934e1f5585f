import { useEffect } from 'react';
import { setHotkeyEnabled } from '../../account/hotkey';
import { isEditable } from './editable';

/**
 * Keeps the global capture shortcut from firing while the user types in this window:
 * suspended while an editable element has focus, restored when focus moves elsewhere,
 * when the window loses focus and when the view goes away. Only changes reach the host;
 * the remembered state moves at once and a failed request does not move it back.
 */
export function useShortcutSuspension(): void {
  useEffect(() => {
    let last = true;
    const request = (enabled: boolean): void => {
      if (enabled === last) return;
      last = enabled;
      setHotkeyEnabled(enabled).catch((e: unknown) => console.error('[Tolva] setHotkeyEnabled failed:', e));
    };

    const onFocusIn = (e: FocusEvent): void => {
      if (isEditable(e.target)) request(false);
    };
    const onFocusOut = (e: FocusEvent): void => {
      if (isEditable(e.target) && !isEditable(e.relatedTarget)) request(true);
    };
    // Only the window's own blur: element blurs do not bubble to a non-capturing listener.
    const onWindowBlur = (): void => request(true);

    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('focusout', onFocusOut);
    window.addEventListener('blur', onWindowBlur);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('focusout', onFocusOut);
      window.removeEventListener('blur', onWindowBlur);
      request(true);
    };
  }, []);
}
