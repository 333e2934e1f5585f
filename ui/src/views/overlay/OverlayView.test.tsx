import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { OverlayView } from './OverlayView';
import { decodePicture } from './decodePicture';
import type { Point } from './geometry';

// jsdom decodes no images; each test decides when a picture counts as decoded.
vi.mock('./decodePicture', () => ({ decodePicture: vi.fn() }));
const decode = vi.mocked(decodePicture);

const address = (text: string): string => `data:image/jpeg;base64,${text}`;

/** A picture's text as the host sends it: SOI, the "frame <n>" comment, then the rest. */
function numberedPicture(frame: number, rest = '\xff\xdb\x00\x43\x00 the same pixels'): string {
  const comment = `frame ${frame}`;
  const length = comment.length + 2;
  return btoa('\xff\xd8\xff\xfe' + String.fromCharCode(length >> 8, length & 0xff) + comment + rest);
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Lets every pending bridge reply and decode settle, and React render the result. */
async function settle(): Promise<void> {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

interface HostSetup {
  image?: () => string | null | Promise<string | null>;
  scale?: () => number | null;
}

async function start({ image = () => 'FIRST', scale = () => 1 }: HostSetup = {}): Promise<FakeBridge> {
  const fake = installFakeBridge();
  fake.handle('get_overlay_image', image);
  fake.handle('get_overlay_scale', scale);
  fake.handle('hide_overlay', () => null);
  fake.handle('finish_capture', () => null);
  render(<OverlayView />);
  await settle();
  return fake;
}

const base = (): HTMLElement => screen.getByTestId('overlay-view');
const selectionBox = (): HTMLElement => screen.getByTestId('overlay-selection');
const shownPicture = (): string | null =>
  screen.queryByTestId('overlay-picture')?.getAttribute('src') ?? null;

function press(at: Point, button = 0): void {
  fireEvent.mouseDown(base(), { clientX: at.x, clientY: at.y, button });
}
function move(at: Point): void {
  fireEvent.mouseMove(base(), { clientX: at.x, clientY: at.y });
}
function release(at: Point, button = 0): void {
  fireEvent.mouseUp(base(), { clientX: at.x, clientY: at.y, button });
}
function dragFully(from: Point, to: Point): void {
  press(from);
  move(to);
  release(to);
}
function pressEscape(): void {
  fireEvent.keyDown(window, { key: 'Escape' });
}

function setDevicePixelRatio(value: number): void {
  Object.defineProperty(window, 'devicePixelRatio', { value, configurable: true });
}

function expectIdleHint(): void {
  const hint = screen.getByTestId('overlay-hint');
  expect(hint.textContent).toBe('Select an area·Esc— cancel');
  expect(hint.querySelector('kbd')?.textContent).toBe('Esc');
}

beforeEach(() => {
  decode.mockImplementation(() => Promise.resolve());
});

afterEach(() => {
  cleanup();
  setDevicePixelRatio(1);
});

describe('OverlayView start', () => {
  it('shows the host picture under a 45 % dimming with the idle hint', async () => {
    await start();

    expect(shownPicture()).toBe(address('FIRST'));
    expect(decode).toHaveBeenCalledWith(address('FIRST'));
    expect(base().classList.contains('has-picture')).toBe(true);
    expect(screen.getByTestId('overlay-dim').className).toContain('overlay-dim-full');
    expect(screen.queryAllByTestId('overlay-band')).toHaveLength(0);
    expect(selectionBox().hidden).toBe(true);
    expectIdleHint();
    expect(screen.queryByTestId('overlay-processing')).toBeNull();
  });

  it.each<[string, HostSetup['image']]>([
    ['answers null', () => null],
    ['answers an empty text', () => ''],
    [
      'fails',
      () => {
        throw 'The host is busy.';
      },
    ],
  ])('stays black until a frame when get_overlay_image %s', async (_, image) => {
    const fake = await start({ image });

    expect(shownPicture()).toBeNull();
    expect(base().classList.contains('has-picture')).toBe(false);
    expectIdleHint();

    fake.emit('overlay-frame', 'NEXT');
    await settle();
    expect(shownPicture()).toBe(address('NEXT'));
  });

  it('accepts only non-empty string frames', async () => {
    const fake = await start();
    for (const payload of [42, null, { text: 'X' }, '']) fake.emit('overlay-frame', payload);
    await settle();
    expect(shownPicture()).toBe(address('FIRST'));
  });

  it('stops listening for frames when it goes away', async () => {
    const fake = await start();
    expect(fake.listenerIds('overlay-frame')).toHaveLength(1);
    cleanup();
    await settle();
    expect(fake.listenerIds('overlay-frame')).toHaveLength(0);
  });
});

describe('OverlayView pictures', () => {
  it('keeps the old picture until the new one is decoded, and the newest frame wins', async () => {
    const fake = await start();
    const slow = deferred<void>();
    decode.mockImplementation((src) => (src === address('SLOW') ? slow.promise : Promise.resolve()));

    fake.emit('overlay-frame', 'SLOW');
    await settle();
    expect(shownPicture()).toBe(address('FIRST'));

    fake.emit('overlay-frame', 'FAST');
    await settle();
    expect(shownPicture()).toBe(address('FAST'));

    slow.resolve();
    await settle();
    expect(shownPicture()).toBe(address('FAST'));
  });

  it('tells the host which numbered frame it has drawn, only while the page is visible', async () => {
    let visibility: DocumentVisibilityState = 'hidden';
    const visibilitySpy = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    const fake = await start();
    fake.handle('overlay_frame_ready', () => null);
    const slow = deferred<void>();
    // Two frames whose whole text differs only in the number: the rest of a capture may
    // well be the same as the one before.
    const older = numberedPicture(6);
    const frame = numberedPicture(7);
    decode.mockImplementation((src) => (src === address(frame) ? slow.promise : Promise.resolve()));
    const acks = (): number[] => fake.callsTo('overlay_frame_ready').map((a) => a.frame);
    const frames = async (): Promise<void> => {
      await act(() => new Promise((resolve) => setTimeout(resolve, 80)));
    };

    // Drawn while hidden: nothing to say yet, the window has not been mapped.
    fake.emit('overlay-frame', older);
    await settle();
    fake.emit('overlay-frame', frame);
    await settle();
    await frames();
    expect(acks()).toEqual([]);

    // Shown while the new frame still decodes: the page names the older one it holds
    // (which the host, expecting the new one, ignores).
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await frames();
    expect(acks()).toEqual([6]);

    slow.resolve();
    await settle();
    expect(shownPicture()).toBe(address(frame));
    await frames();
    expect(acks()).toEqual([6, 7]);

    // Hidden and shown again with the same frame: it is confirmed again for that showing.
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await frames();
    expect(acks()).toEqual([6, 7, 7]);

    // A picture without a number is shown, but never confirmed as some other frame.
    fake.emit('overlay-frame', 'UNNUMBERED');
    await settle();
    await frames();
    expect(shownPicture()).toBe(address('UNNUMBERED'));
    expect(acks()).toEqual([6, 7, 7]);
    visibilitySpy.mockRestore();
  });

  it('shows a picture that fails to decode rather than keep the stale one', async () => {
    const fake = await start();
    decode.mockImplementation(() => Promise.reject(new Error('broken')));
    fake.emit('overlay-frame', 'BROKEN');
    await settle();
    expect(shownPicture()).toBe(address('BROKEN'));
  });

  it('ignores a start-up answer that arrives after a newer frame', async () => {
    const late = deferred<string | null>();
    const fake = await start({ image: () => late.promise });
    fake.emit('overlay-frame', 'NEWER');
    await settle();
    late.resolve('OLDER');
    await settle();
    expect(shownPicture()).toBe(address('NEWER'));
  });

  it('discards a drag when a new frame arrives', async () => {
    const fake = await start();
    press({ x: 100, y: 100 });
    move({ x: 300, y: 250 });
    expect(selectionBox().hidden).toBe(false);

    fake.emit('overlay-frame', 'NEXT');
    await settle();
    expect(shownPicture()).toBe(address('NEXT'));
    expect(selectionBox().hidden).toBe(true);
    expectIdleHint();

    release({ x: 300, y: 250 });
    await settle();
    expect(fake.callsTo('finish_capture')).toHaveLength(0);
  });
});

describe('OverlayView selecting', () => {
  it('draws the selection while dragging, with any mouse button', async () => {
    await start();
    press({ x: 300, y: 250 }, 2);
    move({ x: 100, y: 100 });

    const box = selectionBox();
    expect(box.hidden).toBe(false);
    expect(box.style).toMatchObject({ left: '100px', top: '100px', width: '200px', height: '150px' });
    // The undimmed copy lines up with the picture underneath, from the same decoded address.
    const copy = box.querySelector('img');
    expect(copy?.getAttribute('src')).toBe(address('FIRST'));
    expect(copy?.style).toMatchObject({ left: '-100px', top: '-100px', width: '1024px', height: '768px' });

    const bands = screen.getAllByTestId('overlay-band').map((b) => b.style.cssText);
    expect(bands).toEqual([
      'left: 0px; top: 0px; width: 1024px; height: 100px;',
      'left: 0px; top: 250px; width: 1024px; height: 518px;',
      'left: 0px; top: 100px; width: 100px; height: 150px;',
      'left: 300px; top: 100px; width: 724px; height: 150px;',
    ]);
    expect(screen.queryByTestId('overlay-dim')).toBeNull();
    expect(box.querySelectorAll('.overlay-handle')).toHaveLength(8);
    expect(screen.getByTestId('overlay-size').textContent).toBe('200×150px');
    expect(screen.getByTestId('overlay-hint').textContent).toBe('Release to capture');
  });

  it.each<[string, Point, Point, Partial<CSSStyleDeclaration> | null]>([
    ['below and right-aligned', { x: 300, y: 100 }, { x: 500, y: 300 }, { bottom: '-26px', right: '0px' }],
    ['above at the window bottom', { x: 300, y: 600 }, { x: 500, y: 768 }, { top: '-26px', right: '0px' }],
    ['left-aligned near the left edge', { x: 0, y: 100 }, { x: 75, y: 300 }, { bottom: '-26px', left: '0px' }],
    ['absent for 48 × 100', { x: 300, y: 100 }, { x: 348, y: 200 }, null],
  ])('places the size label %s', async (_, from, to, expected) => {
    await start();
    press(from);
    move(to);
    const label = screen.queryByTestId('overlay-size');
    if (expected === null) expect(label).toBeNull();
    else expect(label?.style).toMatchObject(expected);
  });

  it.each<[string, number, () => number | null, Point, Point, object]>([
    ['scale 1.5', 1, () => 1.5, { x: 100, y: 100 }, { x: 300, y: 250 }, { x: 150, y: 150, w: 300, h: 225 }],
    ['scale 1.5, reversed drag', 1, () => 1.5, { x: 300, y: 250 }, { x: 100, y: 100 }, { x: 150, y: 150, w: 300, h: 225 }],
    ['no host scale: device pixel ratio', 2, () => null, { x: 10, y: 20 }, { x: 30, y: 45 }, { x: 20, y: 40, w: 40, h: 50 }],
    ['zero host scale: device pixel ratio', 1.25, () => 0, { x: 2, y: 6 }, { x: 12, y: 15 }, { x: 3, y: 8, w: 13, h: 11 }],
    [
      'host scale unreadable, no device pixel ratio: 1',
      0,
      () => {
        throw 'No capture yet.';
      },
      { x: 7, y: 9 },
      { x: 31, y: 40 },
      { x: 7, y: 9, w: 24, h: 31 },
    ],
  ])('sends the selection in physical pixels: %s', async (_, dpr, scale, from, to, expected) => {
    setDevicePixelRatio(dpr);
    const fake = await start({ scale });
    dragFully(from, to);
    await settle();
    expect(fake.callsTo('finish_capture')).toEqual([expected]);
    expect(fake.callsTo('hide_overlay')).toHaveLength(0);
  });

  // jsdom's window is 1024 × 768; positions past its edges come from a drag onto another monitor.
  it.each<[string, () => number | null, Point, Point, object, object]>([
    ['past the left edge', () => 1, { x: 100, y: 100 }, { x: -40, y: 300 }, { left: '0px', width: '100px' }, { x: 0, y: 100, w: 100, h: 200 }],
    ['past the top edge', () => 1, { x: 200, y: 150 }, { x: 400, y: -25 }, { top: '0px', height: '150px' }, { x: 200, y: 0, w: 200, h: 150 }],
    ['past the top-left corner at scale 1.5', () => 1.5, { x: 100, y: 100 }, { x: -300, y: -200 }, { left: '0px', top: '0px' }, { x: 0, y: 0, w: 150, h: 150 }],
    ['past the right and bottom edges', () => 1, { x: 1000, y: 700 }, { x: 1300, y: 900 }, { width: '24px', height: '68px' }, { x: 1000, y: 700, w: 24, h: 68 }],
  ])('keeps a drag continued %s on the window and captures it', async (_, scale, from, to, shown, sent) => {
    const fake = await start({ scale });
    press(from);
    move(to);
    expect(selectionBox().style).toMatchObject(shown);
    release(to);
    await settle();
    expect(fake.callsTo('finish_capture')).toEqual([sent]);
    expect(fake.callsTo('hide_overlay')).toHaveLength(0);
  });

  it.each<[string, Point, Point]>([
    ['a click without movement', { x: 50, y: 50 }, { x: 50, y: 50 }],
    ['a 200 × 5 drag', { x: 50, y: 50 }, { x: 250, y: 55 }],
    ['a 7 × 200 drag', { x: 50, y: 50 }, { x: 57, y: 250 }],
  ])('sends nothing and stays up after %s', async (_, from, to) => {
    const fake = await start();
    dragFully(from, to);
    await settle();
    expect(fake.callsTo('finish_capture')).toHaveLength(0);
    expect(fake.callsTo('hide_overlay')).toHaveLength(0);
    expect(selectionBox().hidden).toBe(true);
    expectIdleHint();
  });

  it('shows Processing… and ignores the mouse until the host answers', async () => {
    const fake = await start();
    const answer = deferred<null>();
    fake.handle('finish_capture', () => answer.promise);

    dragFully({ x: 10, y: 10 }, { x: 110, y: 110 });
    await settle();
    expect(screen.getByTestId('overlay-processing').textContent).toBe('Processing…');
    expect(screen.queryByTestId('overlay-hint')).toBeNull();
    expect(base().classList.contains('is-processing')).toBe(true);
    expect(selectionBox().hidden).toBe(true);

    press({ x: 200, y: 200 });
    move({ x: 400, y: 400 });
    expect(selectionBox().hidden).toBe(true);
    release({ x: 400, y: 400 });
    await settle();
    expect(fake.callsTo('finish_capture')).toHaveLength(1);

    answer.resolve(null);
    await settle();
    expect(screen.queryByTestId('overlay-processing')).toBeNull();
    expect(base().classList.contains('is-processing')).toBe(false);
    expectIdleHint();
    expect(fake.callsTo('hide_overlay')).toHaveLength(0);

    // Waiting again: a new drag is taken.
    dragFully({ x: 200, y: 200 }, { x: 400, y: 400 });
    await settle();
    expect(fake.callsTo('finish_capture')).toHaveLength(2);
  });

  it('logs a refused capture and cancels', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fake = await start();
    fake.handle('finish_capture', () => {
      throw 'no captured frame in memory';
    });

    dragFully({ x: 10, y: 10 }, { x: 110, y: 110 });
    await settle();

    expect(errors).toHaveBeenCalledWith('finish_capture failed', 'no captured frame in memory');
    expect(fake.callsTo('hide_overlay')).toHaveLength(1);
    expect(screen.queryByTestId('overlay-processing')).toBeNull();
    expectIdleHint();
  });

  it('ends processing when a new frame arrives', async () => {
    const fake = await start();
    fake.handle('finish_capture', () => new Promise<null>(() => undefined));
    dragFully({ x: 10, y: 10 }, { x: 110, y: 110 });
    await settle();
    expect(screen.getByTestId('overlay-processing')).toBeTruthy();

    fake.emit('overlay-frame', 'NEXT');
    await settle();
    expect(screen.queryByTestId('overlay-processing')).toBeNull();
    dragFully({ x: 10, y: 10 }, { x: 110, y: 110 });
    await settle();
    expect(fake.callsTo('finish_capture')).toHaveLength(2);
  });
});

describe('OverlayView Escape', () => {
  it('cancels while waiting, ignoring a failing hide', async () => {
    const errors = vi.spyOn(console, 'error');
    const fake = await start();
    fake.handle('hide_overlay', () => {
      throw 'The overlay is gone.';
    });
    pressEscape();
    await settle();
    expect(fake.callsTo('hide_overlay')).toHaveLength(1);
    expect(fake.callsTo('finish_capture')).toHaveLength(0);
    expect(errors).not.toHaveBeenCalled();
  });

  it('drops a drag under way: the release sends nothing', async () => {
    const fake = await start();
    press({ x: 10, y: 10 });
    move({ x: 200, y: 200 });
    pressEscape();
    expect(selectionBox().hidden).toBe(true);
    move({ x: 250, y: 250 });
    release({ x: 250, y: 250 });
    await settle();
    expect(fake.callsTo('hide_overlay')).toHaveLength(1);
    expect(fake.callsTo('finish_capture')).toHaveLength(0);
  });

  it('hides even while processing, and the capture still completes', async () => {
    const fake = await start();
    const answer = deferred<null>();
    fake.handle('finish_capture', () => answer.promise);
    dragFully({ x: 10, y: 10 }, { x: 110, y: 110 });
    await settle();

    pressEscape();
    await settle();
    expect(fake.callsTo('hide_overlay')).toHaveLength(1);
    expect(screen.getByTestId('overlay-processing')).toBeTruthy();

    answer.resolve(null);
    await settle();
    expect(screen.queryByTestId('overlay-processing')).toBeNull();
    expect(fake.callsTo('hide_overlay')).toHaveLength(1);
  });
});
