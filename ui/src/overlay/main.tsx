import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import type { Translator } from "../lib/userFacingError";
import { RecordingOverlay } from "./RecordingOverlay";
import { pillDeps } from "./overlayState";

const deps = pillDeps(() => Date.now());
// The boundary words its message once the texts are there, and in its own defaults before.
const t: Translator = (key, options) => deps.texts()?.t(key, options) ?? options?.defaultValue ?? key;

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary t={t}>
    <RecordingOverlay deps={deps} />
  </ErrorBoundary>,
);
