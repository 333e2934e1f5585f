import { Check, RotateCcw } from 'lucide-react';

interface SettingsFooterProps {
  error: string | null;
  saved: boolean;
  saving: boolean;
  onSave(): void;
  onReset(): void;
}

export function SettingsFooter({ error, saved, saving, onSave, onReset }: SettingsFooterProps) {
  return (
    <div className="settings-footer">
      {error !== null && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      <div className="settings-footer-row">
        <button type="button" className="primary-button" disabled={saving} onClick={onSave}>
          Save
        </button>
        {saved && (
          <span className="saved-mark" role="status">
            <Check size={13} strokeWidth={2.5} aria-hidden="true" />
            Saved
          </span>
        )}
        <button type="button" className="secondary-button settings-reset" title="Reset to defaults" onClick={onReset}>
          <RotateCcw size={13} strokeWidth={1.75} aria-hidden="true" />
          Reset
        </button>
      </div>
    </div>
  );
}
