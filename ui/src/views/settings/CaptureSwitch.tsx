import { Sparkles } from 'lucide-react';
import { SwitchRow } from './SwitchRow';

interface CaptureSwitchProps {
  checked: boolean;
  onChange(autoDetect: boolean): void;
}

export function CaptureSwitch({ checked, onChange }: CaptureSwitchProps) {
  return (
    <SwitchRow
      icon={<Sparkles size={16} strokeWidth={1.75} />}
      title="Auto-detect content"
      detail="Detect the link and type on every capture (an extra AI call). Otherwise, only when you click the URL field."
      checked={checked}
      onToggle={() => onChange(!checked)}
    />
  );
}
