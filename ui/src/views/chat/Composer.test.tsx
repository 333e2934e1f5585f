import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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

  it('the voice button toggles the microphone through the controller', () => {
    const toggle = vi.fn(async () => undefined);
    const h = renderChat({ wrap: (c) => ({ ...c, toggleMicrophone: toggle }) });
    capture(h);
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    expect(toggle).toHaveBeenCalledTimes(1);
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
