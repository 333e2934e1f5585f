/**
 * The key caps of a shortcut text ("Alt+F9" → Alt, F9). The stored value is read without
 * type checks, so anything that is not text draws no caps rather than failing.
 */
export function shortcutKeys(hotkey: unknown): string[] {
  if (typeof hotkey !== 'string') return [];
  return hotkey
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}
