import { createRoot } from "react-dom/client";
import { invoke } from "../lib/bridge";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { AgentOverlay } from "./AgentOverlay";

const deps = {
  hideWindow: () => invoke("plugin:window|hide", { label: "agent_overlay" }),
  writeClipboard: (text: string) =>
    navigator.clipboard ? navigator.clipboard.writeText(text) : invoke("plugin:clipboard|write_text", { text }),
};

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <AgentOverlay deps={deps} />
  </ErrorBoundary>,
);
