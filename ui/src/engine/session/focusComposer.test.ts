import { afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '@testing-library/react';
import { focusComposerField } from './microphone';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('focusComposerField', () => {
  it('waits for the disabled field to be enabled, then focuses it with the caret at the end', async () => {
    document.body.innerHTML = '<textarea id="composer-input" disabled>Explain this hello</textarea>';
    const field = document.getElementById('composer-input') as HTMLTextAreaElement;
    focusComposerField();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.activeElement).not.toBe(field);

    field.disabled = false;
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.selectionStart, field.selectionEnd]).toEqual([18, 18]);
  });
});
