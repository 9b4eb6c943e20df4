import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isSidebarCollapsed, layoutTier, LAYOUT, windowSizeRecord } from "./layout";
import { firstRunDownloadNeeded, FIRST_RUN_MODEL_ID, onboardingDecision, selectScreen, type DecisionInputs, type ScreenInputs } from "./screen";
import { navigationTarget, scrollToSetting, HIGHLIGHT_CLASS } from "./sections";
import { createToastRules, MIC_PRIVACY_URI } from "./toastRules";
import { createLocalisation } from "../../i18n";
import fr from "../../i18n/locales/fr";

describe("layout", () => {
  it.each([
    [1099, "compact", true],
    [1100, "cozy", false],
    [1379, "cozy", false],
    [1380, "spacious", false],
  ] as const)("%i px is %s", (width, tier, collapsed) => {
    expect(layoutTier(width)).toBe(tier);
    expect(isSidebarCollapsed(layoutTier(width), false)).toBe(collapsed);
  });

  it("keeps the tier numbers", () => {
    expect(LAYOUT.compact).toEqual({ titleBarHeight: 56, sidebarExpanded: 222, sidebarCollapsed: 60, sectionPadding: "24px 26px 32px" });
    expect(LAYOUT.spacious.sidebarCollapsed).toBe(66);
  });

  it("records the window size in logical pixels and ratios only with a work area", () => {
    expect(windowSizeRecord({ width: 2400, height: 1601 }, 2, { width: 3840, height: 2000 })).toEqual({
      width: 1200,
      height: 801,
      screenWidth: 1920,
      screenHeight: 1000,
      widthRatio: 1200 / 1920,
      heightRatio: 0.801,
    });
    expect(windowSizeRecord({ width: 1000, height: 700 }, 0, null)).toEqual({ width: 1000, height: 700 });
  });
});

describe("screen selection", () => {
  const base = { authLoading: false, signedIn: true, decision: "done", firstRunDownloadNeeded: false } as const;
  it.each([
    [{ authLoading: true, signedIn: false }, "loading"],
    [{ signedIn: false }, "portal"],
    [{ decision: "undecided" }, "loading"],
    [{ decision: "first-run", firstRunDownloadNeeded: true }, "onboarding"],
    [{ firstRunDownloadNeeded: true }, "firstRunDownload"],
    [{}, "shell"],
  ] as [Partial<ScreenInputs>, string][])("%j shows %s", (patch, screen) => {
    expect(selectScreen({ ...base, ...patch })).toBe(screen);
  });

  const decision: DecisionInputs = {
    authLoading: false,
    userId: "u1",
    createdAccountId: null,
    settingsLoading: false,
    engineMode: "local",
    modelsInitialized: true,
    firstRunCompleted: () => false,
  };
  it.each([
    ["an existing account without the flag", {}, "done"],
    ["an account created here", { createdAccountId: "u1" }, "first-run"],
    ["an account created here that finished", { createdAccountId: "u1", firstRunCompleted: () => true }, "done"],
    ["models still loading in local mode", { modelsInitialized: false }, "undecided"],
    ["models still loading in cloud mode", { modelsInitialized: false, engineMode: "cloud" }, "done"],
    ["settings still loading", { settingsLoading: true }, "undecided"],
    ["no session", { userId: null }, "undecided"],
  ])("%s: %s", (_n, patch, want) => {
    expect(onboardingDecision({ ...decision, ...patch })).toBe(want);
  });

  const dl = { signedIn: true, decision: "done", engineMode: "local", modelsInitialized: true, currentModel: "" } as const;
  it.each([
    [[], "", true],
    [[{ id: FIRST_RUN_MODEL_ID, is_downloaded: false }], "", true],
    [[{ id: FIRST_RUN_MODEL_ID, is_downloaded: true }], "", false],
    [[{ id: "small", is_downloaded: true }], "small", false],
    [[{ id: "small", is_downloaded: true }], "", true],
  ])("first-run download with %j and current %j: %s", (models, currentModel, needed) => {
    expect(firstRunDownloadNeeded({ ...dl, models, currentModel })).toBe(needed);
    expect(firstRunDownloadNeeded({ ...dl, engineMode: "cloud", models, currentModel })).toBe(false);
  });
});

describe("navigation", () => {
  it.each([
    ["history", { section: "history" }],
    ["nowhere", undefined],
    [{ section: "settings", scrollToId: "paste-method" }, { section: "settings", scrollToId: "paste-method" }],
    [{ section: "bogus", scrollToId: "x" }, undefined],
    [42, undefined],
  ])("%j targets %j", (detail, want) => {
    expect(navigationTarget(detail)).toEqual(want);
  });

  it("gives up after 12 tries, and highlights an element found late", () => {
    vi.useFakeTimers();
    try {
      const frame = (fn: () => void) => fn();
      const later = (fn: () => void, ms: number) => setTimeout(fn, ms);
      const find = vi.fn(() => null);
      const done = vi.fn();
      scrollToSetting("missing", { find, frame, later }, done);
      vi.advanceTimersByTime(10000);
      expect(find).toHaveBeenCalledTimes(12);
      expect(done).toHaveBeenCalledWith(false);

      const el = document.createElement("div");
      let calls = 0;
      scrollToSetting("late", { find: () => (++calls >= 3 ? el : null), frame, later }, done);
      vi.advanceTimersByTime(160);
      expect(el.classList.contains(HIGHLIGHT_CLASS)).toBe(true);
      vi.advanceTimersByTime(2400);
      expect(el.classList.contains(HIGHLIGHT_CLASS)).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("toast rules", () => {
  let clock = 0;
  const toast = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn(), loading: vi.fn(), dismiss: vi.fn() };
  const navigate = vi.fn();
  const openSystemUri = vi.fn(async () => false);
  const localisation = createLocalisation({ loaders: { fr: async () => ({ default: fr }) }, bridgePresent: () => false });
  const writeClipboard = vi.fn(async (_text: string) => undefined);
  const rules = () => createToastRules({ t: localisation.t, toast, now: () => clock, navigate, openSystemUri, writeClipboard });

  beforeEach(async () => {
    clock = 100000;
    vi.clearAllMocks();
    await localisation.changeAppLanguage("en");
  });
  afterEach(() => vi.useRealTimers());

  const shown = () => [...toast.error.mock.calls, ...toast.warning.mock.calls];

  it.each([
    [1000, 1],
    [1600, 2],
  ])("the same error %i ms later gives %i toast(s)", (gap, count) => {
    const r = rules();
    r.runtimeError({ code: "out_of_memory", message: "oom" });
    clock += gap;
    r.runtimeError({ code: "out_of_memory", message: "oom" });
    expect(toast.error).toHaveBeenCalledTimes(count);
  });

  it("titles by recoverability and lasts 8 s", () => {
    const r = rules();
    r.runtimeError({ code: "out_of_memory", message: "a", recoverable: true });
    r.runtimeError({ code: "out_of_memory", message: "b", recoverable: false });
    expect(toast.warning.mock.calls[0][0]).toBe("Transcription issue");
    expect(toast.error.mock.calls[0][0]).toBe("Transcription failed");
    expect(toast.error.mock.calls[0][1]).toMatchObject({
      description: "Not enough memory. Close other applications and try again.",
      duration: 8000,
      action: undefined,
    });
  });

  it("adds the tip from the second occurrence, at most once per 20 minutes within a window", () => {
    const r = rules();
    const hasTip = () => (shown().at(-1)![1].description as string).includes("\nTip:");
    const seq: [number, boolean][] = [
      [0, false], // first: never a tip
      [2000, true], // second within 10 minutes
      [2000, false], // third: a tip was shown less than 20 minutes ago
      [700000, false], // more than 10 minutes after the window start: a new window, count 1
      [2000, true],
    ];
    for (const [gap, want] of seq) {
      clock += gap;
      r.runtimeError({ code: "no_speech_detected", message: `m${clock}` });
      expect(hasTip()).toBe(want);
    }
  });

  it.each([
    ["mic_permission_denied", "Open microphone settings", "dictee"],
    ["MICROPHONE_UNAVAILABLE", "Open microphone settings", "dictee"],
    ["mic_not_found", "Check microphone", "dictee"],
    ["cloud_transcription_failed", "Check microphone", "dictee"],
    ["audio_stream_lost", "Check microphone", "dictee"],
    ["out_of_memory", undefined, undefined],
  ])("%s offers %s", async (code, label, section) => {
    rules().runtimeError({ code, message: "x" });
    const action = shown()[0][1].action;
    expect(action?.label).toBe(label);
    if (!action) return;
    action.onClick();
    await Promise.resolve();
    await Promise.resolve();
    expect(navigate).toHaveBeenCalledWith(section);
    if (code.toLowerCase().startsWith("mic") && label?.startsWith("Open")) expect(openSystemUri).toHaveBeenCalledWith(MIC_PRIVACY_URI);
  });

  it("holds back the success toast within 2 s of a runtime-error toast", () => {
    const r = rules();
    r.lifecycle({ state: "completed" });
    expect(toast.success).toHaveBeenCalledWith("Text pasted ✓", { duration: 2000 });
    r.runtimeError({ code: "x", message: "y" });
    clock += 1500;
    r.lifecycle({ state: "completed" });
    r.lifecycle({ state: "recording" });
    expect(toast.success).toHaveBeenCalledTimes(1);
    clock += 600;
    r.lifecycle({ state: "completed" });
    expect(toast.success).toHaveBeenCalledTimes(2);
  });

  it("shows the French table's texts in French", async () => {
    await localisation.changeAppLanguage("fr");
    const r = rules();
    r.runtimeError({ code: "out_of_memory", message: "a" });
    r.runtimeError({ code: "no_speech_detected", message: "b" });
    expect(toast.error.mock.calls[0][1].description).toBe(fr.errors.actionable.outOfMemory);
    expect(toast.error.mock.calls[1][1].description).toBe(fr.errors.actionable.noSpeechDetected);
  });

  // The notice says where the dictation is: on the clipboard only when the backend says
  // it is there; its Copy action puts it there.
  it.each([
    [true, "Paste failed — text copied", "Target window closed — the text is in your history and on your clipboard."],
    [false, "Paste failed", "Target window closed — the text is in your history; your clipboard was not changed."],
  ])("describes a paste failure truthfully (on the clipboard: %s)", async (copied, title, description) => {
    rules().pasteFailed({ reason: "Target window closed", copied_to_clipboard: copied, text: "Dear team, hello." });
    expect(toast.error).toHaveBeenCalledWith(title, expect.objectContaining({ description, duration: 8000 }));
    const action = toast.error.mock.calls[0][1].action;
    expect(action?.label).toBe("Copy");
    action!.onClick();
    expect(writeClipboard).toHaveBeenCalledWith("Dear team, hello.");
    await Promise.resolve();
    await Promise.resolve();
    expect(toast.success).toHaveBeenCalledWith("Text copied", { duration: 2000 });
  });

  // The "paste-failed" notice tells it, with where the text is.
  it.each(["PASTE_FAILED", "PASTE_MAIN_THREAD_DISPATCH_FAILED"])("tells nothing of the runtime error %s", (code) => {
    rules().runtimeError({ code, message: "Target window closed" });
    expect(shown()).toEqual([]);
  });

  it("counts the command mode down and stops at 0", () => {
    vi.useFakeTimers();
    const r = rules();
    r.commandModeStarted({ max_duration_secs: 2 });
    vi.advanceTimersByTime(5000);
    expect(toast.loading.mock.calls.map((c) => c[0])).toEqual([
      "Listening for a command… 2s",
      "Listening for a command… 1s",
      "Listening for a command… 0s",
    ]);
    r.commandModeStarted(null);
    expect(toast.loading.mock.calls.at(-1)![0]).toBe("Listening for a command… 8s");
    r.commandModeError({ message: "Mic busy" });
    vi.advanceTimersByTime(3000);
    expect(toast.loading).toHaveBeenCalledTimes(4);
    expect(toast.dismiss).toHaveBeenCalledWith("command-mode");
    expect(toast.error).toHaveBeenCalledWith("Command failed", expect.objectContaining({ duration: 6000 }));
  });
});
