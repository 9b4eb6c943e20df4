import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../lib/bridge";
import { STARTUP_TEXTS } from "../i18n/locales/startup";
import { bootstrapDesktop, FIRST_RUN_MODEL, type BootstrapDeps, type I18nModule } from "./bootstrap";

const EN = STARTUP_TEXTS.en;

// The main page as served: in `lang` (the program fills it from the settings).
function page(lang = "en") {
  document.documentElement.setAttribute("lang", lang);
  document.body.innerHTML = `
    <div id="startup-splash"><span id="startup-splash-message">Starting Quillora…</span></div>
    <div id="root"></div>`;
}

function fakeBridge(): DesktopBridge & { emitted: string[] } {
  const emitted: string[] = [];
  return {
    emitted,
    invoke: vi.fn(() => Promise.resolve(null)),
    listen: vi.fn(() => Promise.resolve(() => {})),
    emit: vi.fn((event: string) => {
      emitted.push(event);
      return Promise.resolve();
    }),
  };
}

function fakeI18n(): I18nModule & { changeAppLanguage: ReturnType<typeof vi.fn> } {
  return {
    t: (k, o) => o?.defaultValue ?? k,
    changeAppLanguage: vi.fn(async (code: string) => code),
    syncLanguageWithSettings: async () => {},
  };
}

function deps(overrides: Partial<BootstrapDeps> & { bridgeAt?: number; bridge?: DesktopBridge } = {}) {
  const bridge = overrides.bridge ?? fakeBridge();
  const start = Date.now();
  const bridgeAt = overrides.bridgeAt ?? 0;
  const store = { initialize: vi.fn(async () => ({ firstRun: true })), download: vi.fn(async () => undefined) };
  const logger = { error: vi.fn(), warn: vi.fn(), info: vi.fn() };
  const d: BootstrapDeps = {
    document,
    window,
    getBridge: () => (Date.now() - start >= bridgeAt ? bridge : undefined),
    loadApp: async () => ({ default: () => null }),
    loadI18n: async () => fakeI18n(),
    render: (root, node) => {
      root.textContent = typeof node === "string" ? node : "rendered application";
    },
    wrapInBoundary: () => "the application",
    messageView: (text) => `message: ${text}`,
    getAppSettings: async () => ({ status: "ok", data: { transcription_engine_mode: "local" } }),
    modelStore: () => store,
    requestAnimationFrame: (fn) => void setTimeout(fn, 16),
    requestIdleCallback: undefined,
    now: () => Date.now(),
    logger,
    ...overrides,
  };
  return { d, bridge: bridge as ReturnType<typeof fakeBridge>, store, logger };
}

const root = () => document.getElementById("root")!;
const splash = () => document.getElementById("startup-splash");

describe("main page bootstrap", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    page();
  });
  afterEach(() => vi.useRealTimers());

  it("renders the application, then removes the splash and reports ready on the next frame", async () => {
    const { d, bridge } = deps();
    const handle = bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(0);
    expect(root().textContent).toBe("the application");
    expect(bridge.emitted).toEqual([]);
    await vi.advanceTimersByTimeAsync(16);
    expect(bridge.emitted).toEqual(["desktop-ui-ready"]);
    expect(splash()).toBeNull();
    expect(handle.phase()).toBe("running");
  });

  it.each([
    [1900, false],
    [2100, true],
  ])("with the bridge appearing after %i ms, shows the runtime message: %s", async (at, unavailable) => {
    const { d, logger } = deps({ bridgeAt: at });
    bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(2500);
    if (unavailable) {
      expect(root().textContent).toBe(`message: ${EN.desktopRuntimeUnavailable}`);
      expect(logger.error).toHaveBeenCalled();
    } else {
      expect(root().textContent).toBe("the application");
    }
    expect(splash()).toBeNull();
  });

  it.each([
    ["local", true],
    ["groq_cloud", false],
  ])("in engine mode %s starts the model store: %s", async (mode, starts) => {
    const { d, store } = deps({
      getAppSettings: async () => ({ status: "ok", data: { transcription_engine_mode: mode } }),
    });
    bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.initialize).toHaveBeenCalledTimes(starts ? 1 : 0);
    expect(store.download.mock.calls).toEqual(starts ? [[FIRST_RUN_MODEL]] : []);
  });

  it("shows the delay message after 12 s while the root is still empty", async () => {
    const { d, bridge } = deps({ loadApp: () => new Promise(() => {}) });
    bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(11_900);
    expect(splash()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(root().textContent).toBe(`message: ${EN.startupDelayed}`);
    expect(splash()).toBeNull();
    expect(bridge.emitted).toEqual(["desktop-ui-ready"]);
  });

  it("logs a failed application load as fatal and shows its user-facing text", async () => {
    const { d, logger, bridge } = deps({ loadApp: () => Promise.reject(new Error("The page could not start")) });
    const handle = bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(100);
    expect(logger.error).toHaveBeenCalledWith("Fatal bootstrap error:", expect.any(Error));
    expect(root().textContent).toMatch(/^message: /);
    expect(handle.phase()).toBe("message");
    expect(bridge.emitted).toEqual(["desktop-ui-ready"]);
  });

  it("logs a failed ready notice as a warning", async () => {
    const bridge = fakeBridge();
    bridge.emit = vi.fn(() => Promise.reject(new Error("closed")));
    const { d, logger } = deps({ bridge });
    bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(50);
    expect(logger.warn).toHaveBeenCalledWith("Failed to notify desktop runtime that the UI is ready:", expect.any(Error));
  });

  it("stops without a root element", async () => {
    document.body.innerHTML = "";
    const { d } = deps();
    await expect(bootstrapDesktop(d).done).rejects.toThrow("Missing root element for desktop app bootstrap");
  });
});

describe("main page bootstrap in the page's language", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.documentElement.setAttribute("lang", "en");
  });
  const message = () => document.getElementById("startup-splash-message")!;

  // The served language, and the table the start speaks from ("en" for a page served
  // without its language filled in, as the development server does).
  const served = [
    ["en", "en"],
    ["fr", "fr"],
    ["__QUILLORA_PAGE_LANGUAGE__", "en"],
  ] as const;

  it.each(served)("served in %s, names each step from the %s table", async (lang, table) => {
    page(lang);
    const texts = STARTUP_TEXTS[table];
    let finishApp!: (module: { default: () => null }) => void;
    const i18n = fakeI18n();
    const seen: Record<string, string> = {};
    const { d } = deps({
      bridgeAt: 100,
      loadApp: () => new Promise((resolve) => (finishApp = resolve)),
      loadI18n: async () => i18n,
      render: (root, node) => {
        seen.rendering = message().textContent ?? "";
        root.textContent = "the application";
        void node;
      },
      wrapInBoundary: (_app, fallback) => {
        seen.fallback = String(fallback);
        return "the application";
      },
    });
    const shown = message();
    const handle = bootstrapDesktop(d);
    expect(document.documentElement.getAttribute("lang")).toBe(table);
    await vi.advanceTimersByTimeAsync(0);
    expect([handle.phase(), shown.textContent]).toEqual(["connecting", texts.connecting]);
    await vi.advanceTimersByTimeAsync(100);
    expect([handle.phase(), shown.textContent]).toEqual(["loading", texts.loadingModules]);
    // The application's first frame is drawn in the page's language.
    expect(i18n.changeAppLanguage.mock.calls).toEqual(table === "fr" ? [["fr"]] : []);
    finishApp({ default: () => null });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual({ rendering: texts.rendering, fallback: `message: ${texts.criticalFallback}` });
    expect(shown.textContent).toBe(texts.finishing);
    await vi.advanceTimersByTimeAsync(16);
    expect(handle.phase()).toBe("running");
    expect(document.documentElement.getAttribute("lang")).toBe(table);
  });

  // Each way a start ends in a message, in each language.
  const failures: [string, Partial<BootstrapDeps> & { bridgeAt?: number }, number, keyof typeof EN][] = [
    ["a start that takes too long", { loadApp: () => new Promise(() => {}) }, 12_100, "startupDelayed"],
    ["a bridge that never comes", { bridgeAt: 60_000 }, 2_100, "desktopRuntimeUnavailable"],
    ["a technical error before the tables load", { loadApp: () => Promise.reject(new TypeError("a.b is undefined")) }, 50, "startFailed"],
  ];
  it.each(served.flatMap(([lang, table]) => failures.map((f) => [lang, table, ...f] as const)))(
    "served in %s, says in %s: %s",
    async (lang, table, _what, overrides, wait, key) => {
      page(lang);
      const { d } = deps(overrides);
      bootstrapDesktop(d);
      await vi.advanceTimersByTimeAsync(wait);
      expect(root().textContent).toBe(`message: ${STARTUP_TEXTS[table][key]}`);
    },
  );

  it("tells an error once the tables have loaded in their words, a bare rejection as the generic text", async () => {
    page("fr");
    const t = vi.fn((key: string) => `fr:${key}`);
    const { d } = deps({
      loadI18n: async () => ({ ...fakeI18n(), t }),
      wrapInBoundary: () => {
        throw new Error("network down");
      },
    });
    await bootstrapDesktop(d).done;
    expect(root().textContent).toBe("message: fr:errors.userFacing.network");

    page("fr");
    const bare = deps({ loadApp: () => new Promise(() => {}) });
    bootstrapDesktop(bare.d);
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: { code: 7 } }));
    expect(root().textContent).toBe(`message: ${STARTUP_TEXTS.fr.startFailed}`);
    expect(bare.logger.error).toHaveBeenCalledWith("Unhandled startup rejection:", { code: 7 });
  });

  it("starts in English when the page's table cannot load, and says why in the log", async () => {
    page("fr");
    const i18n = fakeI18n();
    i18n.changeAppLanguage.mockRejectedValue(new Error("chunk missing"));
    const { d, logger } = deps({ loadI18n: async () => i18n });
    const handle = bootstrapDesktop(d);
    await vi.advanceTimersByTimeAsync(50);
    expect(handle.phase()).toBe("running");
    expect(logger.warn).toHaveBeenCalledWith("Failed to load the page's language:", expect.any(Error));
  });
});
