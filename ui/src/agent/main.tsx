import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { createLocalisation } from "../i18n/index";
import { invoke } from "../lib/bridge";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { AgentOverlay } from "./AgentOverlay";
import { createAgentPanel } from "./agentState";

// The panel's texts and its errors are in the language the user chose, as the other pages'.
// It listens before the French table is loaded: an answer that comes first is shown in
// English and follows the language once the table is there.
const localisation = createLocalisation();
const sync = () => void localisation.syncLanguageFromSettings();

const deps = {
  hideWindow: () => invoke("plugin:window|hide", { label: "agent_overlay" }),
  // The framework's clipboard; the web view's own where the framework cannot.
  writeClipboard: (text: string) =>
    invoke("plugin:clipboard|write_text", { text }).catch((error) => {
      if (!navigator.clipboard) throw error;
      return navigator.clipboard.writeText(text);
    }),
  translate: localisation.t,
  onEvent: sync,
};

// Listening while the module runs, before the page has finished loading.
const panel = createAgentPanel(deps);
panel.listen();
sync();

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <I18nextProvider i18n={localisation.i18n}>
      <AgentOverlay panel={panel} />
    </I18nextProvider>
  </ErrorBoundary>,
);
