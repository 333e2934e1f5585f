import { Check, Eye, EyeOff } from 'lucide-react';
import { useId, useState, type MouseEvent } from 'react';
import type { ApiKeyName } from '../../account/apiKeys';
import { openUrl } from '../../account/openUrl';
import { platformTexts } from '../platformTexts';

interface KeyFieldSpec {
  name: ApiKeyName;
  label: string;
  placeholder: string;
  url: string;
  /** Hint text around the link: before it, the link's own text, after it. */
  hint: [string, string, string];
}

const KEY_FIELDS: readonly KeyFieldSpec[] = [
  {
    name: 'anthropicApiKey',
    label: 'Anthropic API key',
    placeholder: 'sk-ant-…',
    url: 'https://console.anthropic.com/settings/keys',
    hint: ['Get one in the ', 'Anthropic console', '.'],
  },
  {
    name: 'groqApiKey',
    label: 'Groq API key',
    placeholder: 'gsk_…',
    url: 'https://console.groq.com/keys',
    hint: ['For voice input. Get one in the ', 'Groq console', '.'],
  },
  {
    name: 'supadataApiKey',
    label: 'Supadata API key',
    placeholder: 'sd_…',
    url: 'https://supadata.ai',
    hint: ['For YouTube video summaries, 100 a month free. Get one at ', 'supadata.ai', '.'],
  },
];

export type ApiKeyForm = Record<ApiKeyName, string>;

interface ApiKeyFieldsProps {
  keys: ApiKeyForm;
  onChange(name: ApiKeyName, value: string): void;
}

export function ApiKeyFields({ keys, onChange }: ApiKeyFieldsProps) {
  return (
    <>
      <p className="settings-note">{platformTexts().keyStorageNote}</p>
      {KEY_FIELDS.map((spec) => (
        <KeyField key={spec.name} spec={spec} value={keys[spec.name]} onChange={(v) => onChange(spec.name, v)} />
      ))}
    </>
  );
}

function openInBrowser(e: MouseEvent<HTMLAnchorElement>, url: string): void {
  // The web view must not navigate away; the user's browser opens the page.
  e.preventDefault();
  openUrl(url).catch((err: unknown) => console.error('[Tolva] openUrl failed:', err));
}

function KeyField({ spec, value, onChange }: { spec: KeyFieldSpec; value: string; onChange(value: string): void }) {
  const [shown, setShown] = useState(false);
  const inputId = useId();
  // What is typed, not what is stored.
  const isSet = value.trim() !== '';
  const [before, linkText, after] = spec.hint;
  return (
    <div className="field">
      <div className="key-label-row">
        <label className="field-label" htmlFor={inputId}>
          {spec.label}
        </label>
        <span className={isSet ? 'key-status set' : 'key-status'}>
          {isSet && <Check size={12} strokeWidth={2.5} aria-hidden="true" />}
          {isSet ? 'set' : 'not set'}
        </span>
      </div>
      <div className="key-input">
        <input
          id={inputId}
          type={shown ? 'text' : 'password'}
          value={value}
          placeholder={spec.placeholder}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className="icon-button key-eye"
          tabIndex={-1}
          aria-label={shown ? 'Hide key' : 'Show key'}
          title={shown ? 'Hide key' : 'Show key'}
          onClick={() => setShown((was) => !was)}
        >
          {shown ? <EyeOff size={15} strokeWidth={1.75} aria-hidden="true" /> : <Eye size={15} strokeWidth={1.75} aria-hidden="true" />}
        </button>
      </div>
      <p className="field-hint">
        {before}
        <a href={spec.url} target="_blank" rel="noreferrer" onClick={(e) => openInBrowser(e, spec.url)}>
          {linkText}
        </a>
        {after}
      </p>
    </div>
  );
}
