import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { capture, renderChat } from './chatTestKit';
import { Composer } from './Composer';

afterEach(cleanup);

const field = (): HTMLTextAreaElement => document.getElementById('composer-input') as HTMLTextAreaElement;

describe('composer', () => {
  it('is one line high, sends with Enter (trimmed) and breaks lines with Shift+Enter', () => {
    const h = renderChat();
    capture(h);
    expect(field().rows).toBe(1);
    fireEvent.change(field(), { target: { value: '  What is this?  ' } });

    expect(fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true })).toBe(true);
    expect(h.turns.calls).toHaveLength(0);

    expect(fireEvent.keyDown(field(), { key: 'Enter' })).toBe(false);
    expect(h.turns.calls).toHaveLength(1);
    expect(field().value).toBe('');
    expect(document.querySelector('.user-bubble')?.textContent).toBe('What is this?');
  });

  it('the send button waits for text that is not blank and sends it', () => {
    const h = renderChat();
    capture(h);
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.title).toBe('Send (Enter)');
    expect(send.disabled).toBe(true);
    fireEvent.change(field(), { target: { value: ' \n ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(field(), { target: { value: 'Explain' } });
    fireEvent.click(send);
    expect(h.turns.calls).toHaveLength(1);
  });

  it('while a turn runs the send button is Stop (Esc), which stops it and keeps the question with a Retry', async () => {
    const h = renderChat();
    capture(h);
    fireEvent.click(screen.getByRole('button', { name: 'Summarize' }));
    // Stop is there before the first word and after it.
    for (const soFar of ['', 'Half']) {
      if (soFar !== '') h.turns.stream(soFar);
      const stop = screen.getByRole('button', { name: 'Stop' }) as HTMLButtonElement;
      expect(stop.title).toBe('Stop (Esc)');
      expect(stop.disabled).toBe(false);
      expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    }
    // Enter in the (disabled) field sends nothing and stops nothing.
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(h.turns.calls[0]?.signal.aborted).toBe(false);

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    });
    expect(h.turns.calls[0]?.signal.aborted).toBe(true);
    expect(screen.getByRole('button', { name: 'Send' }).title).toBe('Send (Enter)');
    expect(document.querySelector('.user-bubble')?.textContent).toBe('Summarize');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(h.turns.calls).toHaveLength(1);
  });

  it('the voice button toggles the microphone through the controller', () => {
    const toggle = vi.fn(async () => undefined);
    const h = renderChat({ wrap: (c) => ({ ...c, toggleMicrophone: toggle }) });
    capture(h);
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    expect(toggle).toHaveBeenCalledTimes(1);
  });
});

describe('dictation into the composer', () => {
  it('puts the caret after the dictated text once the transcription is done', async () => {
    let recording = false;
    const h = renderChat({
      deps: {
        recorder: {
          get isRecording() {
            return recording;
          },
          start: async () => {
            recording = true;
          },
          stop: async () => {
            recording = false;
            return 'UklGRg==';
          },
        },
        groqAccess: () => ({ mode: 'byok', apiKey: 'gsk-test' }),
        transcribe: async () => 'hello',
      },
    });
    capture(h);
    fireEvent.change(field(), { target: { value: 'Explain this' } });
    const voice = screen.getByRole('button', { name: 'Voice input' });
    await act(async () => {
      voice.focus();
      fireEvent.click(voice);
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Stop recording' }));
    });

    expect(field().value).toBe('Explain this hello');
    expect(field().disabled).toBe(false);
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([18, 18]);
  });
});

describe('voice button looks', () => {
  const cases: [string, { recording: boolean; busy: boolean }, { tooltip: string; bars: boolean; disabled: boolean; field: boolean }][] = [
    ['idle', { recording: false, busy: false }, { tooltip: 'Voice input', bars: false, disabled: false, field: true }],
    ['recording', { recording: true, busy: false }, { tooltip: 'Stop recording', bars: true, disabled: false, field: true }],
    ['transcribing', { recording: false, busy: true }, { tooltip: 'Voice input', bars: false, disabled: true, field: false }],
    ['recording while busy can still be stopped', { recording: true, busy: true }, { tooltip: 'Stop recording', bars: true, disabled: false, field: false }],
  ];

  it.each(cases)('%s', (_name, { recording, busy }, look) => {
    const toggle = vi.fn();
    render(
      <Composer
        text=""
        placeholder="Ask about the screenshot... (Enter)"
        busy={busy}
        recording={recording}
        focusRequest={0}
        enterTaken={false}
        onChange={() => undefined}
        onSubmit={() => undefined}
        onToggleMicrophone={toggle}
      />,
    );
    const voice = screen.getByRole('button', { name: look.tooltip }) as HTMLButtonElement;
    expect(voice.title).toBe(look.tooltip);
    expect(voice.disabled).toBe(look.disabled);
    const bars = screen.queryByRole('img', { name: 'Recording' });
    expect(bars !== null).toBe(look.bars);
    if (bars) expect(bars.children).toHaveLength(4);
    expect(voice.classList.contains('is-recording')).toBe(recording);
    expect(field().disabled).toBe(!look.field);

    fireEvent.click(voice);
    expect(toggle).toHaveBeenCalledTimes(look.disabled ? 0 : 1);
  });
});

describe('focus request', () => {
  const composer = (props: { busy: boolean; focusRequest: number }) => (
    <Composer
      text="Explain this hello"
      placeholder=""
      recording={false}
      enterTaken={false}
      onChange={() => undefined}
      onSubmit={() => undefined}
      onToggleMicrophone={() => undefined}
      {...props}
    />
  );

  it('waits for the disabled field to be enabled, then focuses it with the caret at the end', () => {
    const view = render(composer({ busy: true, focusRequest: 0 }));
    view.rerender(composer({ busy: true, focusRequest: 1 }));
    expect(document.activeElement).not.toBe(field());

    view.rerender(composer({ busy: false, focusRequest: 1 }));
    expect(document.activeElement).toBe(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([18, 18]);
  });

  it('takes no focus for a request made before it was drawn, nor again for a served one', () => {
    const view = render(composer({ busy: false, focusRequest: 3 }));
    expect(document.activeElement).not.toBe(field());

    view.rerender(composer({ busy: false, focusRequest: 4 }));
    expect(document.activeElement).toBe(field());
    field().blur();
    view.rerender(composer({ busy: true, focusRequest: 4 }));
    view.rerender(composer({ busy: false, focusRequest: 4 }));
    expect(document.activeElement).not.toBe(field());
  });
});
