import { Check } from 'lucide-react';

export interface ModelChoice {
  id: string;
  label: string;
  detail: string;
}

export const MODEL_CHOICES: readonly ModelChoice[] = [
  { id: 'claude-sonnet-4-6', label: 'Standard', detail: 'Faster · cheaper' },
  { id: 'claude-opus-4-7', label: 'Advanced', detail: 'Smarter · sharper' },
];

interface ModelCardsProps {
  value: string;
  onChange(model: string): void;
}

/** The model choices as radio cards; a stored id that is neither marks none. */
export function ModelCards({ value, onChange }: ModelCardsProps) {
  return (
    <div className="model-cards" role="radiogroup" aria-label="Model">
      {MODEL_CHOICES.map((choice) => {
        const checked = choice.id === value;
        return (
          <button
            key={choice.id}
            type="button"
            role="radio"
            aria-checked={checked}
            className={checked ? 'model-card checked' : 'model-card'}
            onClick={() => onChange(choice.id)}
          >
            <span className="radio-dot" aria-hidden="true" />
            <span className="model-text">
              <span className="model-label">{choice.label}</span>
              <span className="model-detail">{choice.detail}</span>
            </span>
            {checked && <Check className="model-check" size={15} strokeWidth={2} aria-hidden="true" />}
          </button>
        );
      })}
    </div>
  );
}
