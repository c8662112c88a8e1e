import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  fallback: (error: unknown) => ReactNode;
  children?: ReactNode;
  /** Told of every caught error, with the component stack. */
  onError?: (error: unknown, info: ErrorInfo) => void;
  /** A change of this value clears a caught error and renders the children again. */
  resetKey?: unknown;
  onReset?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

/** Replaces its whole tree when rendering below it throws; reports nothing anywhere. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    this.props.onError?.(error, info);
  }

  override componentDidUpdate(previous: Props): void {
    if (this.state.failed && !Object.is(previous.resetKey, this.props.resetKey)) {
      this.props.onReset?.();
      this.setState({ error: null, failed: false });
    }
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(this.state.error) : this.props.children;
  }
}
