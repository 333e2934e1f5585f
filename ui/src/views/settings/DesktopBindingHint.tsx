import { useEffect, useState } from 'react';
import { needsDesktopBinding } from '../../account/hotkey';

/** What a key bound in the desktop's own settings runs to start a capture. */
export const CAPTURE_COMMAND = 'gapplication action com.tolva.app capture';

/**
 * Where the desktop offers no global shortcut to applications, tells how to bind a key
 * to the capture action in the desktop's keyboard settings instead.
 */
export function DesktopBindingHint() {
  const [needed, setNeeded] = useState(false);

  useEffect(() => {
    let open = true;
    void needsDesktopBinding().then((answer) => {
      if (open) setNeeded(answer);
    });
    return () => {
      open = false;
    };
  }, []);

  if (!needed) return null;
  return (
    <p className="field-hint desktop-binding-hint">
      This desktop does not let Zenlark listen for a shortcut. To capture with a key, add a custom shortcut in
      your desktop&apos;s keyboard settings that runs <code>{CAPTURE_COMMAND}</code>
    </p>
  );
}
