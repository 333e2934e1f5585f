import { Keyboard } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { setHotkeyEnabled } from '../../account/hotkey';
import { normalizeHotkey } from '../../account/hotkeyNormalize';
import { KeyCap } from '../shell/KeyCap';
import { KEY_ORDER } from '../shell/keyRouter';
import { useKeyLayer } from '../shell/KeyRouterContext';
import { combinationFromKeyPress, isModifierKey } from './keyCombination';
import { Field } from './layout';
import { useSuperKeyHeld } from './useSuperKeyHeld';

interface HotkeyRecorderProps {
  hotkey: string;
  error: string | null;
  onError(message: string | null): void;
  onRecorded(hotkey: string): void;
}

function switchShortcut(enabled: boolean): void {
  setHotkeyEnabled(enabled).catch((e: unknown) => console.error('[Tolva] setHotkeyEnabled failed:', e));
}

/**
 * Records a shortcut into the form. The host's shortcut is suspended while listening so
 * that pressing the current one records it instead of starting a capture; Save applies.
 */
export function HotkeyRecorder({ hotkey, error, onError, onRecorded }: HotkeyRecorderProps) {
  const [recording, setRecording] = useState(false);
  const recordingRef = useRef(false);
  const superHeld = useSuperKeyHeld();

  useEffect(() => {
    // The shortcut may have been left suspended (for example by a panel closed mid-recording).
    switchShortcut(true);
    return () => {
      if (recordingRef.current) switchShortcut(true);
    };
  }, []);

  const setListening = (on: boolean): void => {
    recordingRef.current = on;
    setRecording(on);
    switchShortcut(!on);
  };

  useKeyLayer(KEY_ORDER.recorder, (e) => {
    if (!recordingRef.current) return false;
    // Every key belongs to the recorder while it listens (F5, Tab, Enter included).
    e.preventDefault();
    if (e.key === 'Escape') {
      setListening(false);
      return true;
    }
    if (isModifierKey(e.key)) return true;
    const combination = combinationFromKeyPress({
      key: e.key,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      metaKey: e.metaKey || superHeld.current,
    });
    if (combination === null) return true;
    setListening(false);
    const check = normalizeHotkey(combination);
    if (check.ok) {
      onError(null);
      onRecorded(check.hotkey);
    } else {
      onError(`Unsupported combination: ${combination}`);
    }
    return true;
  });

  const start = (): void => {
    if (recordingRef.current) return;
    onError(null);
    setListening(true);
  };

  // The stored record is not type-checked; a non-text value shows as no shortcut.
  const parts = typeof hotkey === 'string' && hotkey !== '' ? hotkey.split('+') : [];
  return (
    <Field label="Global shortcut" hint="Ctrl / Shift / Alt / Super + one key (A–Z, 0–9, F1–F24)">
      <button
        type="button"
        className={recording ? 'recorder recording' : 'recorder'}
        aria-label={recording ? 'Press a key combination' : 'Record hotkey'}
        onClick={start}
      >
        <Keyboard className="recorder-icon" size={16} strokeWidth={1.75} aria-hidden="true" />
        {recording ? (
          <span className="recorder-prompt">
            Press a combination… <span className="recorder-cancel">(Esc to cancel)</span>
          </span>
        ) : (
          <>
            <span className="recorder-keys">
              {parts.length === 0 ? (
                <span className="recorder-empty">Click to record</span>
              ) : (
                parts.map((part, i) => <KeyCap key={i}>{part}</KeyCap>)
              )}
            </span>
            <span className="recorder-change">change</span>
          </>
        )}
      </button>
      {error !== null && <p className="field-error">{error}</p>}
    </Field>
  );
}
