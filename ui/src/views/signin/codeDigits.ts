/** Number of digits in an e-mailed sign-in code. */
export const CODE_LENGTH = 6;

/** What the code field keeps of typed or pasted text: its digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}
