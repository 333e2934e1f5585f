export interface AnswerMarkdownProps {
  /** The answer's Markdown text, possibly still growing. */
  text: string;
  /** The answer is still streaming in. */
  streaming: boolean;
}

/** An answer's text as formatted Markdown. */
export function AnswerMarkdown({ text }: AnswerMarkdownProps) {
  return <div className="answer-markdown">{text}</div>;
}
