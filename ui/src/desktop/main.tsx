import { createRoot, type Root } from "react-dom/client";
import { currentBridge } from "../lib/bridge";
import { commands } from "../lib/commands";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { bootstrapDesktop, type ModelStore } from "./bootstrap";
import { MessageView } from "./MessageView";

let reactRoot: Root | undefined;

// The model store arrives with the model pages; until then no first run is reported.
const placeholderModelStore: ModelStore = {
  initialize: async () => ({ firstRun: false }),
  download: async () => undefined,
};

bootstrapDesktop({
  document,
  window,
  getBridge: () => currentBridge(),
  loadApp: () => import("./App"),
  loadI18n: () => import("../i18n"),
  render: (root, node) => {
    reactRoot ??= createRoot(root);
    reactRoot.render(node);
  },
  wrapInBoundary: (app, fallback) => <ErrorBoundary fallback={fallback}>{app}</ErrorBoundary>,
  messageView: (text) => <MessageView text={text} />,
  getAppSettings: () => commands.getAppSettings(),
  modelStore: () => placeholderModelStore,
  requestAnimationFrame: (fn) => window.requestAnimationFrame(() => fn()),
  requestIdleCallback: "requestIdleCallback" in window ? (fn) => window.requestIdleCallback(() => fn()) : undefined,
  now: () => Date.now(),
  logger: console,
}).done.catch((error) => console.error(error));
