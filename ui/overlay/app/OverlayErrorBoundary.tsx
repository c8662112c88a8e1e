import { Component, type ReactNode } from 'react';

interface Props {
  /** A change of key clears a caught failure. */
  resetKey: string;
  onReset?: () => void;
  fallback: ReactNode;
  children?: ReactNode;
}

interface State {
  failed: boolean;
  key: string;
}

/** Shows `fallback` in place of its tree when rendering below it throws. */
export class OverlayErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey === state.key ? null : { failed: false, key: props.resetKey };
  }

  override componentDidUpdate(_: Props, previous: State): void {
    if (previous.failed && !this.state.failed) this.props.onReset?.();
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
