import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../lib/ErrorBoundary";

// The recording pill grows with the overlay work; the page renders at once.
function RecordingOverlay() {
  return <div data-testid="recording-overlay" />;
}

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <RecordingOverlay />
  </ErrorBoundary>,
);
