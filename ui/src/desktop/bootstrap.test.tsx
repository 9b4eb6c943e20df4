import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../lib/bridge";
import { bootstrapDesktop, DEFAULT_TEXTS, FIRST_RUN_MODEL, type BootstrapDeps } from "./bootstrap";

function page() {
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
    loadI18n: async () => ({ t: (k, o) => o?.defaultValue ?? k, syncLanguageWithSettings: async () => {} }),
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
      expect(root().textContent).toBe(`message: ${DEFAULT_TEXTS["bootstrap.desktopRuntimeUnavailable"]}`);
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
    expect(root().textContent).toBe(`message: ${DEFAULT_TEXTS["bootstrap.startupDelayed"]}`);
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
