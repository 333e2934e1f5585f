import { Check, ChevronDown, Languages } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { RESPONSE_LANGUAGES } from '../../account/languages';
import { KEY_ORDER } from '../shell/keyRouter';
import { useKeyLayer } from '../shell/KeyRouterContext';

/** The labels offered; a stored language outside the list stays choosable, first. */
function languageOptions(current: string): string[] {
  const labels = RESPONSE_LANGUAGES.map((l) => l.label);
  return labels.includes(current) ? labels : [current, ...labels];
}

interface LanguageSelectProps {
  value: string;
  onChange(language: string): void;
}

/** A drop-down list of the response languages, drawn in the theme (a native one isn't). */
export function LanguageSelect({ value, onChange }: LanguageSelectProps) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listId = useId();
  const options = languageOptions(value);

  // Escape closes the list but still goes on to close the panel.
  useKeyLayer(KEY_ORDER.settings, (e) => {
    if (open && e.key === 'Escape') setOpen(false);
    return false;
  });

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (e: MouseEvent): void => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPointerDown);
    listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.focus();
    return () => document.removeEventListener('mousedown', onPointerDown);
  }, [open]);

  const choose = (label: string): void => {
    onChange(label);
    setOpen(false);
    buttonRef.current?.focus();
  };

  const onListKeyDown = (e: KeyboardEvent<HTMLUListElement>): void => {
    const items = [...(listRef.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[Math.min(items.length - 1, Math.max(0, at + step))]?.focus();
    } else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
      e.preventDefault();
      const label = options[at];
      if (label !== undefined) choose(label);
    }
  };

  return (
    <div className="select" ref={rootRef}>
      <button
        ref={buttonRef}
        type="button"
        className="select-button"
        aria-label="Response language"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => setOpen((was) => !was)}
      >
        <Languages size={15} strokeWidth={1.75} aria-hidden="true" />
        <span className="select-value">{value}</span>
        <ChevronDown className="select-chevron" size={15} strokeWidth={1.75} aria-hidden="true" />
      </button>
      {open && (
        <ul id={listId} ref={listRef} className="select-list" role="listbox" aria-label="Response language" onKeyDown={onListKeyDown}>
          {options.map((label) => (
            <li
              key={label}
              role="option"
              aria-selected={label === value}
              tabIndex={-1}
              className="select-option"
              onClick={() => choose(label)}
            >
              <span>{label}</span>
              {label === value && <Check size={14} strokeWidth={2} aria-hidden="true" />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
