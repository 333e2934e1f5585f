import { useCallback, useEffect, useReducer, type MouseEvent } from 'react';
import './overlay.css';
import { finishCapture, hideOverlay } from './captureCommands';
import { Dimming } from './Dimming';
import { clampToArea, isCapturable, selectionRect, type Area, type Point } from './geometry';
import { HintPill, ProcessingPill } from './OverlayPills';
import { INITIAL_OVERLAY_STATE, overlayReducer } from './overlayState';
import { PictureLayer } from './PictureLayer';
import { SelectionBox } from './SelectionBox';
import { useOverlayFeed } from './useOverlayFeed';
import { useViewportSize } from './useViewportSize';

/** The mouse position, kept on the window even when the drag has left it. */
function pointOf(e: MouseEvent, viewport: Area): Point {
  return clampToArea({ x: e.clientX, y: e.clientY }, viewport);
}

/** The overlay window's view: the frozen screen, on which the user drags the area to capture. */
export function OverlayView() {
  const [state, dispatch] = useReducer(overlayReducer, INITIAL_OVERLAY_STATE);
  const { picture, drag, processing, scale } = state;
  const viewport = useViewportSize();
  useOverlayFeed(dispatch);

  const cancel = useCallback((): void => {
    dispatch({ type: 'clear-drag' });
    hideOverlay();
  }, []);

  // Escape works at any time, even while a capture is being finished.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') cancel();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [cancel]);

  const onMouseDown = (e: MouseEvent): void => {
    if (!processing) dispatch({ type: 'press', at: pointOf(e, viewport) });
  };

  const onMouseMove = (e: MouseEvent): void => {
    // Checked here too, so plain hovering schedules no render at all.
    if (drag && !processing) dispatch({ type: 'move', at: pointOf(e, viewport) });
  };

  const onMouseUp = (e: MouseEvent): void => {
    if (!drag || processing) return;
    const rect = selectionRect(drag.start, pointOf(e, viewport));
    dispatch({ type: 'clear-drag' });
    if (!isCapturable(rect)) return;
    dispatch({ type: 'processing', value: true });
    void finishCapture(rect, scale).then((taken) => {
      if (!taken) cancel();
      dispatch({ type: 'processing', value: false });
    });
  };

  const selection = drag ? selectionRect(drag.start, drag.current) : null;
  const classes = ['overlay-view'];
  if (picture) classes.push('has-picture');
  if (processing) classes.push('is-processing');

  return (
    <div
      className={classes.join(' ')}
      data-testid="overlay-view"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      // Any button may drag; the right one must not open the web view's menu.
      onContextMenu={(e) => e.preventDefault()}
    >
      <PictureLayer src={picture} />
      <Dimming selection={selection} viewport={viewport} />
      <SelectionBox selection={selection} picture={picture} viewport={viewport} />
      {processing ? <ProcessingPill /> : <HintPill dragging={drag !== null} />}
    </div>
  );
}
