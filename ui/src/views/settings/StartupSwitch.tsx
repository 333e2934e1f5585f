import { Power } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { isAutostartEnabled, setAutostart } from '../../account/autostart';
import { platformTexts } from '../platformTexts';
import { SwitchRow } from './SwitchRow';

/**
 * Start at log-on. Acts at once, outside Save and Reset: the system's registration is the
 * only truth, so after a change the switch shows what the system then reports.
 */
export function StartupSwitch() {
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  // Once the user has clicked, the answer to the opening question is stale.
  const changed = useRef(false);

  useEffect(() => {
    void isAutostartEnabled().then((answer) => {
      if (!changed.current) setEnabled(answer);
    });
  }, []);

  const toggle = async (): Promise<void> => {
    changed.current = true;
    const before = enabled;
    setEnabled(!before);
    setBusy(true);
    try {
      await setAutostart(!before);
      setEnabled(await isAutostartEnabled());
    } catch (e) {
      console.error('[Tolva] setAutostart failed:', e);
      setEnabled(before);
    } finally {
      setBusy(false);
    }
  };

  return (
    <SwitchRow
      icon={<Power size={16} strokeWidth={1.75} />}
      title={platformTexts().startupSwitchTitle}
      detail="Zenlark starts in the tray automatically"
      checked={enabled}
      disabled={busy}
      onToggle={() => void toggle()}
    />
  );
}
