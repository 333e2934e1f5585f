import { Check, Copy } from 'lucide-react';
import { invoke } from '../../bridge';
import { useTimedFlag } from '../shell/useTimedFlag';

/** How long the button reads "Copied" after a successful copy. */
export const CODE_COPIED_MS = 1500;

/** Copies a code block's plain text; only a copy that succeeded shows the mark. */
export function CopyCodeButton({ text }: { text: string }) {
  const [copied, markCopied] = useTimedFlag(CODE_COPIED_MS);

  async function copy(): Promise<void> {
    try {
      await invoke('copy_to_clipboard', { text });
    } catch (e) {
      console.error('[Tolva] copyCode failed:', e);
      return;
    }
    markCopied();
  }

  return (
    <button
      type="button"
      className={copied ? 'md-copy copied' : 'md-copy'}
      aria-label="Copy code"
      onClick={() => void copy()}
    >
      {copied ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
      <span>{copied ? 'Copied' : 'Copy'}</span>
    </button>
  );
}
