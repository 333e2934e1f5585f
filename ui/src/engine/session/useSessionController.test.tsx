import { act, renderHook } from '@testing-library/react';
import { expect, it } from 'vitest';
import { createSessionController } from './controller';
import { useSessionState } from './useSessionController';

it('redraws with the state the shell slot changes', () => {
  const session = createSessionController({ shell: { refresh: () => undefined, markCopied: () => undefined } });
  const { result } = renderHook(() => useSessionState(session));
  expect(result.current.image).toBeNull();
  act(() => session.startNewCapture('/9j/IMG'));
  expect(result.current.image).toBe('/9j/IMG');
  expect(session.keyState()).toEqual({ contentPresent: true, pickerOpen: false, busy: false });
  act(() => session.pickAction('S'));
  expect(result.current.openQuestion).toBe('S');
  act(() => session.closePicker());
  expect(result.current.openQuestion).toBeNull();
});
