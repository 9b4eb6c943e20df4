import { createRoot, type Root } from "react-dom/client";
import { currentBridge } from "../lib/bridge";
import { commands } from "../lib/bindings";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { bootstrapDesktop, type ModelStore } from "./bootstrap";
import { MessageView } from "./MessageView";
import { modelStore } from "../stores/modelStore";

let reactRoot: Root | undefined;

// The start-up's view of the page's model store.
const startupModelStore: ModelStore = {
  initialize: async () => {
    await modelStore().getState().initialize();
    return { firstRun: modelStore().getState().isFirstRun };
  },
  download: (modelId) => modelStore().getState().downloadModel(modelId),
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
  modelStore: () => startupModelStore,
  requestAnimationFrame: (fn) => window.requestAnimationFrame(() => fn()),
  requestIdleCallback: "requestIdleCallback" in window ? (fn) => window.requestIdleCallback(() => fn()) : undefined,
  now: () => Date.now(),
  logger: console,
}).done.catch((error) => console.error(error));
