import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
  /** What to draw in place of the children once one of them has failed to render. */
  fallback: (error: unknown) => ReactNode;
}

interface State {
  failed: boolean;
  error: unknown;
}

/** Catches a fault while drawing its children, so the window shows a way out, not nothing. */
export class RenderFaultBoundary extends Component<Props, State> {
  override state: State = { failed: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failed: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[Tolva] render failed:', error, info.componentStack ?? '');
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(this.state.error) : this.props.children;
  }
}
