import { Link } from 'lucide-react';
import type { Ref } from 'react';

export interface LinkFieldProps {
  value: string;
  placeholder: string;
  /** Analysis is running or the field holds a valid link. */
  lit: boolean;
  onChange(text: string): void;
  onFocus(): void;
  inputRef?: Ref<HTMLInputElement>;
}

/** The one-line link field with its link icon. */
export function LinkField({ value, placeholder, lit, onChange, onFocus, inputRef }: LinkFieldProps) {
  return (
    <label className={lit ? 'link-field is-lit' : 'link-field'}>
      <Link size={15} strokeWidth={1.75} aria-hidden="true" />
      <input
        ref={inputRef}
        type="text"
        aria-label="Link"
        placeholder={placeholder}
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onFocus={onFocus}
      />
    </label>
  );
}
