// Focus inside panels and dialogs that lie over the rest of the window: focus moves in
// when one opens, Tab and Shift+Tab go round inside it, focus that lands behind it is
// brought back, and it returns to where it was when the layer closes.

import { useEffect, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';

/** Marks a layer that covers everything behind it. */
export const MODAL_SELECTOR = '[aria-modal="true"]';

const TABBABLE =
  'a[href], button, input, select, textarea, [tabindex], [contenteditable=""], [contenteditable="true"]';

/** Whether a panel or dialog now covers the window. */
export function isModalOpen(): boolean {
  return document.querySelector(MODAL_SELECTOR) !== null;
}

/** The controls inside `layer` that Tab stops at, in document order. */
export function tabStops(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.closest('[hidden], [inert]') === null,
  );
}

function insideAnyModal(element: Element | null): boolean {
  return element?.closest(MODAL_SELECTOR) != null;
}

/**
 * Takes the focus into `layer` (which must be focusable itself, tabIndex -1) while it is
 * mounted, keeps it there, and gives it back to the element that had it before.
 */
export function useModalFocus(layer: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const own = layer.current;
    if (!own) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!own.contains(document.activeElement)) own.focus({ preventScroll: true });

    // Something behind the layers (a click, a script) took the focus: bring it back.
    const onFocusIn = (): void => {
      if (!insideAnyModal(document.activeElement)) own.focus({ preventScroll: true });
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      // The layer is gone by now; unless focus went into another layer, it goes back.
      if (before?.isConnected && !insideAnyModal(document.activeElement)) before.focus({ preventScroll: true });
    };
  }, [layer]);
}

/** The layer's key handler: Tab past the last stop goes to the first, and back. */
export function keepTabInside(event: ReactKeyboardEvent<HTMLElement>): void {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops(event.currentTarget);
  const first = stops[0];
  const last = stops[stops.length - 1];
  const active = document.activeElement;
  if (!first || !last) {
    event.preventDefault();
    return;
  }
  if (event.shiftKey && (active === first || active === event.currentTarget)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}
