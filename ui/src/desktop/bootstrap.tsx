import type { ComponentType, ReactNode } from "react";
import { isBridgeReady, type DesktopBridge } from "../lib/bridge";
import type { Result } from "../lib/commands";
import { userFacingError, type Translator } from "../lib/userFacingError";
import { STARTUP_TEXTS, startupLanguage, type StartupTexts } from "../i18n/locales/startup";

export const BRIDGE_WAIT_MS = 2000;
export const BRIDGE_POLL_MS = 50;
export const SPLASH_EARLY_MS = 1500;
export const SPLASH_DELAY_MS = 12000;
export const IDLE_FALLBACK_MS = 150;
export const FIRST_RUN_MODEL = "parakeet-tdt-0.6b-v3-multilingual";

export interface I18nModule {
  t: Translator;
  changeAppLanguage(code: string): Promise<string>;
  syncLanguageWithSettings(): Promise<void>;
}

export interface ModelStore {
  initialize(): Promise<{ firstRun: boolean }>;
  download(modelId: string): Promise<unknown>;
}

export interface BootstrapDeps {
  document: Document;
  window: Window;
  getBridge: () => DesktopBridge | undefined;
  loadApp: () => Promise<{ default: ComponentType }>;
  loadI18n: () => Promise<I18nModule>;
  // Renders into the root; every call replaces what the root showed.
  render: (root: HTMLElement, node: ReactNode) => void;
  wrapInBoundary: (app: ReactNode, fallback: ReactNode) => ReactNode;
  messageView: (text: string) => ReactNode;
  // The settings as far as the start reads them (the generated client's getAppSettings).
  getAppSettings: () => Promise<Result<{ transcription_engine_mode?: string }>>;
  modelStore: () => ModelStore;
  requestAnimationFrame: (fn: () => void) => void;
  requestIdleCallback?: (fn: () => void) => void;
  now: () => number;
  logger: Pick<Console, "error" | "warn" | "info">;
}

export type BootstrapPhase = "splash" | "connecting" | "loading" | "rendering" | "running" | "message";

export interface BootstrapHandle {
  phase(): BootstrapPhase;
  done: Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Tests at once, then every 50 ms until 2 s have passed since the first test, then a last time.
export async function waitForBridge(deps: Pick<BootstrapDeps, "getBridge" | "now">): Promise<DesktopBridge | undefined> {
  const start = deps.now();
  let bridge = deps.getBridge();
  if (isBridgeReady(bridge)) return bridge;
  while (deps.now() - start < BRIDGE_WAIT_MS) {
    await sleep(BRIDGE_POLL_MS);
    bridge = deps.getBridge();
    if (isBridgeReady(bridge)) return bridge;
  }
  bridge = deps.getBridge();
  return isBridgeReady(bridge) ? bridge : undefined;
}

// The main page's start: splash, bridge wait, application, "desktop-ui-ready".
export function bootstrapDesktop(deps: BootstrapDeps): BootstrapHandle {
  const { document: doc, logger } = deps;
  let phase: BootstrapPhase = "splash";
  // The page is served in the user's language: the splash and the start's messages speak it
  // from the first paint, without waiting for the settings.
  const language = startupLanguage(doc.documentElement.getAttribute("lang"));
  doc.documentElement.setAttribute("lang", language);
  const texts: StartupTexts = STARTUP_TEXTS[language];
  // The texts of the start's errors: the tables' once they have loaded, until then the
  // start's own, which says only that the start failed.
  let translate: Translator = () => texts.startFailed;
  const root = doc.getElementById("root");
  if (!root) {
    const error = new Error("Missing root element for desktop app bootstrap");
    return { phase: () => phase, done: Promise.reject(error) };
  }

  const splash = doc.getElementById("startup-splash");
  const splashMessage = doc.getElementById("startup-splash-message");
  let splashRemoved = false;
  const removeSplash = () => {
    if (splashRemoved) return;
    splashRemoved = true;
    splash?.remove();
  };
  const setSplashMessage = (text: string) => {
    if (splashMessage) splashMessage.textContent = text;
  };
  const rootHasContent = () => root.childNodes.length > 0 || (root.textContent ?? "").trim() !== "";

  let bridge: DesktopBridge | undefined;
  const notifyReady = () => {
    const target = bridge ?? deps.getBridge();
    const fail = (error: unknown) => logger.warn("Failed to notify desktop runtime that the UI is ready:", error);
    try {
      if (!target || typeof target.emit !== "function") throw new Error("the desktop bridge is not available");
      target.emit("desktop-ui-ready").catch(fail);
    } catch (error) {
      fail(error);
    }
  };

  // Timers and the watch on the root.
  const early = setTimeout(() => {
    if (rootHasContent()) removeSplash();
  }, SPLASH_EARLY_MS);
  const late = setTimeout(() => {
    if (rootHasContent()) removeSplash();
    else showMessage(texts.startupDelayed);
  }, SPLASH_DELAY_MS);
  const cancelTimers = () => {
    clearTimeout(early);
    clearTimeout(late);
  };
  const observer = new (deps.window as Window & typeof globalThis).MutationObserver(() => {
    if (!rootHasContent()) return;
    cancelTimers();
    removeSplash();
    observer.disconnect();
  });
  observer.observe(root, { childList: true, characterData: true, subtree: true });

  function showMessage(text: string) {
    cancelTimers();
    phase = "message";
    setSplashMessage(text);
    deps.render(root!, deps.messageView(text));
    removeSplash();
    deps.requestAnimationFrame(notifyReady);
  }

  // Global handlers, for the start only: once the application runs they stand aside.
  const onError = (event: ErrorEvent) => {
    if (phase === "running") return;
    const error = event.error ?? event.message;
    logger.error("Unhandled startup error:", error);
    showMessage(userFacingError(error, translate));
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    if (phase === "running") return;
    const reason = event.reason;
    logger.error("Unhandled startup rejection:", reason);
    // A rejection with neither an error nor a text says nothing the user could read: the
    // generic text of the page's language stands for it.
    const known = reason instanceof Error || typeof reason === "string";
    showMessage(userFacingError(known ? reason : "", translate));
  };
  deps.window.addEventListener("error", onError);
  deps.window.addEventListener("unhandledrejection", onRejection);

  const run = async () => {
    phase = "connecting";
    setSplashMessage(texts.connecting);
    bridge = await waitForBridge(deps);
    if (!bridge) {
      logger.error("The desktop runtime did not become available in time");
      showMessage(texts.desktopRuntimeUnavailable);
      return;
    }

    phase = "loading";
    setSplashMessage(texts.loadingModules);
    // The application's first frame is in the page's language: its table loads beside the
    // application. Without it the page starts in English; the settings' language follows.
    const loadTables = async () => {
      const i18n = await deps.loadI18n();
      if (language !== "en")
        await i18n.changeAppLanguage(language).catch((error) => logger.warn("Failed to load the page's language:", error));
      return i18n;
    };
    const [appModule, i18n] = await Promise.all([deps.loadApp(), loadTables()]);
    translate = i18n.t;

    phase = "rendering";
    setSplashMessage(texts.rendering);
    const App = appModule.default;
    const fallback = deps.messageView(i18n.t("bootstrap.criticalFallback", { defaultValue: texts.criticalFallback }));
    deps.render(root, deps.wrapInBoundary(<App />, fallback));

    deps.requestAnimationFrame(() => {
      removeSplash();
      phase = "running";
      notifyReady();
    });

    setSplashMessage(texts.finishing);
    i18n.syncLanguageWithSettings().catch((error) => logger.warn("Deferred startup task failed: language sync", error));

    const idle = deps.requestIdleCallback ?? ((fn: () => void) => void setTimeout(fn, IDLE_FALLBACK_MS));
    idle(() => {
      void (async () => {
        const settings = await deps.getAppSettings();
        if (settings.status !== "ok" || settings.data.transcription_engine_mode !== "local") return;
        const store = deps.modelStore();
        const { firstRun } = await store.initialize();
        if (firstRun) await store.download(FIRST_RUN_MODEL);
      })().catch((error) => logger.warn("Deferred startup task failed: model store init", error));
    });
  };

  const done = run().catch((error) => {
    logger.error("Fatal bootstrap error:", error);
    showMessage(userFacingError(error, translate));
  });
  return { phase: () => phase, done };
}
