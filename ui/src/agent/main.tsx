import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../lib/ErrorBoundary";

// The answer panel grows with the agent work; the page renders at once.
function AgentOverlay() {
  return <div data-testid="agent-overlay" />;
}

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <AgentOverlay />
  </ErrorBoundary>,
);
