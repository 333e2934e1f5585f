import { Camera, Command, Sparkles, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { KeyCap } from '../shell/KeyCap';
import { shortcutKeys } from './shortcutKeys';

interface StepProps {
  number: number;
  icon: LucideIcon;
  title: string;
  children: ReactNode;
}

function WelcomeStep({ number, icon: Icon, title, children }: StepProps) {
  return (
    <li className="welcome-step">
      <span className="welcome-step-icon">
        <Icon size={18} strokeWidth={1.75} aria-hidden="true" />
        <span className="welcome-step-badge" aria-hidden="true">
          {number}
        </span>
      </span>
      <div className="welcome-step-body">
        <h3 className="welcome-step-title">{title}</h3>
        <p className="welcome-step-text">{children}</p>
      </div>
    </li>
  );
}

/** The three steps from shortcut to answer. */
export function WelcomeSteps({ hotkey }: { hotkey: string }) {
  return (
    <ol className="welcome-steps">
      <WelcomeStep number={1} icon={Command} title="Trigger from anywhere">
        Press{' '}
        <span className="welcome-keys" data-testid="welcome-shortcut">
          {shortcutKeys(hotkey).map((key, index) => (
            <KeyCap key={index}>{key}</KeyCap>
          ))}
        </span>{' '}
        — the window minimizes and the screen freezes.
      </WelcomeStep>
      <WelcomeStep number={2} icon={Camera} title="Select an area">
        Drag over whatever you want to work with. The window returns with that capture.
      </WelcomeStep>
      <WelcomeStep number={3} icon={Sparkles} title="Get your answer">
        Pick an action <span className="mono">1–6</span> or ask your own question. You can keep the
        conversation going.
      </WelcomeStep>
    </ol>
  );
}
