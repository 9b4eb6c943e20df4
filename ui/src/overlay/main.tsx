import { createRoot } from "react-dom/client";
import { syncLanguageFromSettings, t } from "../i18n";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { RecordingOverlay } from "./RecordingOverlay";

const deps = { now: () => Date.now(), syncLanguage: syncLanguageFromSettings };

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary t={t}>
    <RecordingOverlay deps={deps} />
  </ErrorBoundary>,
);
