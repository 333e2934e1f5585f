import { useId } from 'react';
import { defaultAccountServer } from '../../account/accountServer';
import { backendBaseUrl } from '../../account/backend';
import { config } from '../../bridge';

interface AccountServerFieldProps {
  value: string;
  error: string | null;
  onChange(value: string): void;
}

/** The address of the account server; empty stands for the build's own. */
export function AccountServerField({ value, error, onChange }: AccountServerFieldProps) {
  const inputId = useId();
  const hintId = useId();
  const hint = config().accountServerOverridden
    ? `TOLVA_BACKEND_BASE_URL is set, so Zenlark uses ${backendBaseUrl()} and not this address until it is removed.`
    : "Leave empty for the default. A new address signs you out and reloads Zenlark when you save.";
  return (
    <div className="field">
      <label className="field-label" htmlFor={inputId}>
        Account server
      </label>
      <div className="key-input account-server-input">
        <input
          id={inputId}
          type="text"
          inputMode="url"
          value={value}
          placeholder={defaultAccountServer()}
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
          aria-describedby={hintId}
          aria-invalid={error !== null}
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
      {error !== null && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <p className="field-hint" id={hintId}>
        {hint}
      </p>
    </div>
  );
}
