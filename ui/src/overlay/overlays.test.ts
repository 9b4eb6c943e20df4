import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createOverlay, formatElapsed, REFUSED_MS } from "./overlayState";
import { createAgentPanel } from "../agent/agentState";
import { fakeBackend } from "../test/testBackend";
import { USER_FACING_DEFAULTS } from "../lib/userFacingError";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function overlay() {
  let clock = 1000;
  const backend = fakeBackend();
  const syncLanguage = vi.fn(async () => {});
  const o = createOverlay({ listen: backend.listen as never, now: () => clock, syncLanguage });
  o.start();
  const emit = async (event: string, payload?: unknown) => {
    backend.emit(event, payload);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { o, emit, s: () => o.store.getState(), tick: (ms: number) => (clock += ms), syncLanguage };
}

describe("recording overlay", () => {
  it("follows a whole dictation", async () => {
    const { emit, s, tick, syncLanguage } = overlay();
    await emit("show-overlay", "recording");
    expect(s()).toMatchObject({ visible: true, display: "recording", startTime: 1000 });
    tick(500);
    await emit("transcription-lifecycle", { state: "recording" });
    expect(s().startTime).toBe(1000);
    await emit("transcription-lifecycle", { state: "paused" });
    expect(s()).toMatchObject({ visible: true, display: "recording", startTime: 1000 });
    await emit("transcription-lifecycle", { state: "transcribing" });
    expect(s().display).toBe("transcribing");
    await emit("transcription-lifecycle", { state: "pasting" });
    expect(s().display).toBe("processing");
    await emit("transcription-lifecycle", { state: "completed" });
    expect(s().visible).toBe(false);
    expect(syncLanguage).toHaveBeenCalledTimes(6);
  });

  it("shows an error with its code and text until the next show or hide", async () => {
    const { emit, s } = overlay();
    await emit("show-overlay", { state: "error", code: "SPEECH_MODEL_MISSING", message: "No speech model is installed." });
    expect(s()).toMatchObject({ visible: true, display: "error", error: { code: "SPEECH_MODEL_MISSING", message: "No speech model is installed." } });
    await emit("show-overlay", "recording");
    expect(s()).toMatchObject({ visible: true, display: "recording", error: null });
    await emit("show-overlay", { state: "error", code: "", message: "x" });
    await emit("hide-overlay");
    expect(s().visible).toBe(false);
  });

  // The backend sends "recording" again at about 75, 275 and 775 ms.
  it("keeps the start and the action of the recording it shows when told again", async () => {
    const { emit, s, tick } = overlay();
    await emit("show-overlay", "recording");
    await emit("action-selected", { key: 2, name: "Email" });
    tick(775);
    await emit("show-overlay", "recording");
    expect(s()).toMatchObject({ visible: true, display: "recording", startTime: 1000, action: { key: 2 } });
    await emit("hide-overlay");
    tick(1000);
    await emit("show-overlay", "recording");
    expect(s()).toMatchObject({ startTime: 2775, action: null });
  });

  it("keeps the timer when recording follows preparing, and shows again after a hide", async () => {
    const { emit, s, tick } = overlay();
    await emit("transcription-lifecycle", { state: "preparing_microphone" });
    tick(2000);
    await emit("transcription-lifecycle", { state: "recording" });
    expect(s().startTime).toBe(1000);
    await emit("hide-overlay");
    await emit("transcription-lifecycle", { state: "transcribing" });
    expect(s()).toMatchObject({ visible: true, display: "transcribing" });
  });

  it("acts on events in their order while the language is still loading", async () => {
    const backend = fakeBackend();
    let release: () => void = () => {};
    const syncLanguage = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const o = createOverlay({ listen: backend.listen as never, now: () => 0, syncLanguage });
    expect(o.store.getState().listening).toBe(false);
    o.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(o.store.getState().listening).toBe(true);
    backend.emit("show-overlay", "recording");
    backend.emit("hide-overlay");
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(o.store.getState().visible).toBe(false);
  });

  it("holds the cancel hint 1.7 s after the last request", async () => {
    const { emit, s } = overlay();
    await emit("cancel-pending");
    await vi.advanceTimersByTimeAsync(1000);
    await emit("cancel-pending");
    await vi.advanceTimersByTimeAsync(1600);
    expect(s().cancelPending).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(s().cancelPending).toBe(false);
  });

  it.each([
    [[0.02, 0.02, 0.02], false],
    [[0.01, 0.04], true],
    [[], false],
  ])("levels %j light the icon: %s", async (levels, lit) => {
    const { emit, s } = overlay();
    await emit("mic-level", levels);
    expect(s().voiceActive).toBe(lit);
    await vi.advanceTimersByTimeAsync(1500);
    expect(s().voiceActive).toBe(false);
  });

  it("shows an action that cannot run in the pill for a while, in place of the timer", async () => {
    const { emit, s } = overlay();
    await emit("action-unavailable", { key: 1, name: "Summarise", reason: "no_account_service" });
    expect(s().refused).toEqual({ key: 1, reason: "no_account_service" });
    expect(s().action).toBeNull();
    vi.advanceTimersByTime(REFUSED_MS);
    expect(s().refused).toBeNull();
  });

  it("keeps an action chosen while transcribing and clears it on a new recording", async () => {
    const { emit, s } = overlay();
    await emit("show-overlay", "transcribing");
    await emit("action-selected", { key: 2, name: "Email" });
    expect(s().action).toEqual({ key: 2, name: "Email" });
    await emit("show-overlay", "recording");
    expect(s().action).toBeNull();
    await emit("action-selected", { key: 3 });
    await emit("action-deselected");
    expect(s().action).toBeNull();
  });

  it.each([
    [0, "0:00"],
    [65999, "1:05"],
    [750000, "12:30"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("agent overlay", () => {
  const panel = () => {
    const deps = { hideWindow: vi.fn(async () => {}), writeClipboard: vi.fn(async () => {}) };
    const p = createAgentPanel(deps);
    return { p, deps, s: () => p.store.getState() };
  };

  it.each([
    ["thinking", { question: "q" }, { thinking: true, response: null, error: null }],
    ["an empty answer", { question: "q", response: "" }, { thinking: false, response: "", error: null }],
    ["an answer", { question: "q", response: "line 1\nline 2" }, { thinking: false, response: "line 1\nline 2" }],
    ["an error and a response", { question: "q", response: "r", error: "network unreachable" }, { response: null, error: USER_FACING_DEFAULTS["errors.userFacing.network"] }],
    ["a technical error", { question: "q", error: "panic at src/llm.rs" }, { error: USER_FACING_DEFAULTS["errors.userFacing.agent"] }],
  ])("%s", (_n, payload, want) => {
    const { p, s } = panel();
    p.receive(payload);
    expect(s()).toMatchObject({ question: "q", copied: false, ...want });
  });

  it("words errors with the page's translator when it has one", () => {
    const en = (key: string) => ({ "errors.userFacing.agent": "The assistant could not answer. Try again in a moment." })[key] ?? key;
    const p = createAgentPanel({ hideWindow: vi.fn(async () => {}), writeClipboard: vi.fn(async () => {}), translate: en });
    p.receive({ question: "q", error: "panic at src/llm.rs" });
    expect(p.store.getState().error).toBe("The assistant could not answer. Try again in a moment.");
  });

  it("shows Copied for 1.5 s, and a failed copy changes nothing", async () => {
    const { p, s, deps } = panel();
    p.receive({ question: "q", response: "answer" });
    await p.copy();
    expect(deps.writeClipboard).toHaveBeenCalledWith("answer");
    expect(s().copied).toBe(true);
    vi.advanceTimersByTime(1500);
    expect(s().copied).toBe(false);
    deps.writeClipboard.mockRejectedValueOnce(new Error("denied"));
    await p.copy();
    expect(s().copied).toBe(false);
  });

  it("listens from the start: an answer sent before the first render is shown, Escape hides it", async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const { act, createElement } = await import("react");
    const { createRoot } = await import("react-dom/client");
    const { AgentOverlay } = await import("../agent/AgentOverlay");
    const backend = fakeBackend();
    const { p, deps } = panel();
    const off = p.listen(backend.listen as never);
    backend.emit("agent-response", { question: "What time is it?", response: null, error: null });
    backend.emit("agent-response", { question: "What time is it?", response: "Noon", error: null });
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(createElement(AgentOverlay, { panel: p })));
    const text = (id: string) => host.querySelector(`[data-testid=${id}]`)?.textContent ?? null;
    expect(text("agent-response")).toBe("Noon");
    expect(text("agent-thinking")).toBeNull();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(deps.hideWindow).toHaveBeenCalled();
    expect(text("agent-response")).toBeNull();
    off();
    backend.emit("agent-response", { question: "q", response: "after" });
    expect(p.store.getState().response).toBeNull();
    await act(async () => root.unmount());
    host.remove();
  });

  it("hiding while thinking clears the panel and a later answer fills it again", async () => {
    const { p, s, deps } = panel();
    p.receive({ question: "q" });
    await p.hide();
    expect(deps.hideWindow).toHaveBeenCalled();
    expect(s()).toEqual({ question: "", response: null, error: null, thinking: false, copied: false });
    p.receive({ question: "q", response: "late" });
    expect(s().response).toBe("late");
  });
});
