import { Component, type ErrorInfo, type ReactNode } from "react";
import { userFacingError, type Translator } from "./userFacingError";

interface Props {
  children: ReactNode;
  fallback?: ReactNode;
  t?: Translator;
}

interface State {
  error: unknown;
  failed: boolean;
}

// Every page wraps its tree in this boundary: a render failure below it is logged and
// replaced by the fallback, or by a small block with a retry button.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Render failure:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    const { t } = this.props;
    const text = (key: string, defaultValue: string) => (t ? t(key, { defaultValue }) : defaultValue);
    return (
      <div role="alert" style={{ padding: 16 }}>
        <span aria-hidden="true">⚠</span> {text("error.boundary.sectionMessage", "Une erreur est survenue")}
        <div style={{ fontSize: 12, color: "#8a8a8a" }}>{userFacingError(this.state.error, t)}</div>
        <button type="button" onClick={() => this.setState({ error: null, failed: false })}>
          {text("error.boundary.retry", "Retry")}
        </button>
      </div>
    );
  }
}
