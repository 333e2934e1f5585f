// What counts as a place the user types into: the shortcut is suspended there and the
// action keys are left alone.

const TEXT_INPUT_TYPES = new Set([
  'text',
  'search',
  'email',
  'url',
  'tel',
  'password',
  'number',
  'date',
  'datetime-local',
  'month',
  'time',
  'week',
]);

/** A text input, a text area, a selection list or an editable region. */
export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  if (target.isContentEditable) return true;
  // jsdom has no isContentEditable; the attribute decides there.
  const region = target.closest('[contenteditable]');
  return region !== null && region.getAttribute('contenteditable')?.toLowerCase() !== 'false';
}
