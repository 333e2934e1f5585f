import { codeDigits, CODE_LENGTH } from './codeDigits';

interface CodeEntryProps {
  value: string;
  onChange(digits: string): void;
}

/**
 * Six boxes showing the digits so far, under one invisible input that takes the typing,
 * pastes and the system's one-time-code offer (boxes alone couldn't take a paste whole).
 */
export function CodeEntry({ value, onChange }: CodeEntryProps) {
  const boxes = Array.from({ length: CODE_LENGTH }, (_, index) => {
    const digit = value[index];
    let className = 'code-box';
    if (digit !== undefined) className += ' code-box-filled';
    if (index === value.length) className += ' code-box-next';
    return (
      <span key={index} className={className}>
        {digit ?? ''}
      </span>
    );
  });

  return (
    <div className="code-entry">
      <div className="code-boxes" aria-hidden="true">
        {boxes}
      </div>
      <input
        className="code-entry-input"
        aria-label="6-digit sign-in code"
        type="text"
        inputMode="numeric"
        pattern="[0-9]*"
        autoComplete="one-time-code"
        spellCheck={false}
        autoFocus
        value={value}
        onChange={(e) => onChange(codeDigits(e.target.value))}
      />
    </div>
  );
}
