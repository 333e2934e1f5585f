// One window-wide key listener that offers each key press to the open panels and dialogs
// first and to the main window's own handler last. A handler that returns true consumes
// the key: nothing after it sees the press.

export type KeyHandler = (event: KeyboardEvent) => boolean;

/** Rank of each handler; lower runs first. */
export const KEY_ORDER = {
  recorder: 0,
  welcome: 10,
  guide: 20,
  history: 30,
  settings: 40,
  /** An open option question comes after the panels and dialogs, before the main window. */
  question: 50,
  main: 100,
} as const;

interface Layer {
  order: number;
  seq: number;
  handler: KeyHandler;
}

export class KeyRouter {
  private layers: Layer[] = [];
  private seq = 0;

  /** Adds a handler at `order` (ties run in the order they were added); returns its removal. */
  add(order: number, handler: KeyHandler): () => void {
    const layer: Layer = { order, seq: this.seq++, handler };
    this.layers = [...this.layers, layer].sort((a, b) => a.order - b.order || a.seq - b.seq);
    return () => {
      this.layers = this.layers.filter((l) => l !== layer);
    };
  }

  dispatch(event: KeyboardEvent): void {
    // A snapshot: a handler that closes its panel must not shift the others.
    for (const layer of this.layers) {
      if (layer.handler(event)) return;
    }
  }
}
