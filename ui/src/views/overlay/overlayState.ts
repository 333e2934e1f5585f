// The overlay view's state and its transitions, kept free of side effects.

import type { Point } from './geometry';

export interface Drag {
  start: Point;
  current: Point;
}

export interface OverlayState {
  /** Image address of the frozen picture shown; null until the first capture. */
  picture: string | null;
  drag: Drag | null;
  /** True while finish_capture is outstanding. */
  processing: boolean;
  /** The captured monitor's scale factor, when the host reported a positive one. */
  scale: number | null;
}

export type OverlayAction =
  | { type: 'picture'; src: string }
  | { type: 'scale'; scale: number | null }
  | { type: 'press'; at: Point }
  | { type: 'move'; at: Point }
  | { type: 'clear-drag' }
  | { type: 'processing'; value: boolean };

export const INITIAL_OVERLAY_STATE: OverlayState = {
  picture: null,
  drag: null,
  processing: false,
  scale: null,
};

export function overlayReducer(state: OverlayState, action: OverlayAction): OverlayState {
  switch (action.type) {
    case 'picture':
      return { ...state, picture: action.src, drag: null, processing: false };
    case 'scale':
      return state.scale === action.scale ? state : { ...state, scale: action.scale };
    case 'press':
      if (state.processing) return state;
      return { ...state, drag: { start: action.at, current: action.at } };
    case 'move':
      if (!state.drag || state.processing) return state;
      return { ...state, drag: { start: state.drag.start, current: action.at } };
    case 'clear-drag':
      return state.drag ? { ...state, drag: null } : state;
    case 'processing':
      return state.processing === action.value ? state : { ...state, processing: action.value };
  }
}
