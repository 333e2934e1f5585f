import type { ComponentProps } from 'react';
import type { ExtraProps } from 'react-markdown';
import { codeElementOf, codeText, fenceLanguage } from './codeNode';
import { CopyCodeButton } from './CopyCodeButton';

/** A fenced code block: language label, copy button, and the (possibly coloured) code. */
export function CodeBlock({ node, children }: ComponentProps<'pre'> & ExtraProps) {
  const code = codeElementOf(node);
  const language = fenceLanguage(code);
  return (
    <div className="md-code">
      <div className="md-code-bar">
        {language !== null && <span className="md-code-lang">{language.toUpperCase()}</span>}
        <CopyCodeButton text={codeText(code)} />
      </div>
      <pre>{children}</pre>
    </div>
  );
}
