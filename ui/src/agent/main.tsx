import { createRoot } from "react-dom/client";
import en from "../i18n/locales/en";
import type { Translator } from "../lib/userFacingError";
import { invoke } from "../lib/bridge";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { AgentOverlay } from "./AgentOverlay";
import { createAgentPanel } from "./agentState";

// The panel's own texts are English, and so are its errors: the English table, read
// directly, so the page stays light enough to listen before the first answer comes.
const t: Translator = (key, options) => {
  let node: unknown = en;
  for (const part of key.split(".")) node = (node as Record<string, unknown> | undefined)?.[part];
  return typeof node === "string" ? node : (options?.defaultValue ?? key);
};

const deps = {
  hideWindow: () => invoke("plugin:window|hide", { label: "agent_overlay" }),
  // The framework's clipboard; the web view's own where the framework cannot.
  writeClipboard: (text: string) =>
    invoke("plugin:clipboard|write_text", { text }).catch((error) => {
      if (!navigator.clipboard) throw error;
      return navigator.clipboard.writeText(text);
    }),
  translate: t,
};

// Listening while the module runs, before the page has finished loading.
const panel = createAgentPanel(deps);
panel.listen();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <AgentOverlay panel={panel} />
  </ErrorBoundary>,
);
