import { createRoot } from "react-dom/client";
import { t } from "../i18n";
import { invoke } from "../lib/bridge";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { AgentOverlay } from "./AgentOverlay";
import { createAgentPanel } from "./agentState";

const deps = {
  hideWindow: () => invoke("plugin:window|hide", { label: "agent_overlay" }),
  // The framework's clipboard; the web view's own where the framework cannot.
  writeClipboard: (text: string) =>
    invoke("plugin:clipboard|write_text", { text }).catch((error) => {
      if (!navigator.clipboard) throw error;
      return navigator.clipboard.writeText(text);
    }),
  // The panel's own texts are English, and so are its errors: the page's tables.
  translate: t,
};

// Listening while the module runs, before the page has finished loading.
const panel = createAgentPanel(deps);
panel.listen();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary t={t}>
    <AgentOverlay panel={panel} />
  </ErrorBoundary>,
);
