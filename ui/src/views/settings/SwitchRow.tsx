import { useId, type ReactNode } from 'react';

interface SwitchRowProps {
  icon: ReactNode;
  title: string;
  detail: string;
  checked: boolean;
  disabled?: boolean;
  onToggle(): void;
}

/** A whole row that acts as one on/off switch, named by its title. */
export function SwitchRow({ icon, title, detail, checked, disabled = false, onToggle }: SwitchRowProps) {
  const detailId = useId();
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={title}
      aria-describedby={detailId}
      disabled={disabled}
      className="switch-row"
      onClick={onToggle}
    >
      <span className="switch-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="switch-text">
        <span className="switch-title">{title}</span>
        <span id={detailId} className="switch-detail">{detail}</span>
      </span>
      <span className={checked ? 'switch-track on' : 'switch-track'} aria-hidden="true">
        <span className="switch-thumb" />
      </span>
    </button>
  );
}
