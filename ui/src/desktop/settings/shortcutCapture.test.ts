import { describe, expect, it, vi } from "vitest";
import { fakeBackend } from "../../test/testBackend";
import { CAPTURE_TIMEOUT_MS, ShortcutCapture } from "./shortcutCapture";
import { captureLabel, displayParts, keyNameOf } from "./shortcutKeys";

describe("key names", () => {
  it.each([
    // with a physical code
    [{ code: "F12" }, "linux", "f12"],
    [{ code: "KeyK", key: "K" }, "linux", "k"],
    [{ code: "Digit7" }, "linux", "7"],
    [{ code: "Numpad3" }, "linux", "numpad 3"],
    [{ code: "ShiftRight" }, "linux", "shift"],
    [{ code: "ControlLeft" }, "linux", "ctrl"],
    [{ code: "AltRight" }, "linux", "alt"],
    [{ code: "AltLeft" }, "macos", "option"],
    [{ code: "MetaLeft" }, "linux", "super"],
    [{ code: "OSRight" }, "macos", "command"],
    [{ code: "CapsLock" }, "linux", "caps lock"],
    [{ code: "Escape" }, "linux", "esc"],
    [{ code: "PageDown" }, "linux", "page down"],
    [{ code: "ContextMenu" }, "linux", "menu"],
    [{ code: "NumpadMultiply" }, "linux", "numpad *"],
    [{ code: "BracketRight" }, "linux", "]"],
    [{ code: "Backslash" }, "linux", "\\"],
    [{ code: "IntlBackslash" }, "linux", "intl backslash"],
    [{ code: "NumpadEnter" }, "linux", "numpad enter"],
    // "left "/"right " and one more word keep the second word
    [{ code: "LeftBracketKey" }, "linux", "left bracket key"],
    [{ key: "Left Alt" }, "linux", "alt"],
    [{ key: "Right Shift" }, "linux", "shift"],
    // without a code: the character value
    [{ key: "Control" }, "linux", "ctrl"],
    [{ key: "Alt" }, "macos", "option"],
    [{ key: "Meta" }, "windows", "win"],
    [{ key: "OS" }, "linux", "super"],
    [{ key: "Meta" }, "macos", "command"],
    [{ key: "ArrowLeft" }, "linux", "left"],
    [{ key: "Escape" }, "linux", "esc"],
    [{ key: " " }, "linux", "space"],
    [{ key: "Q" }, "linux", "q"],
    // neither
    [{ keyCode: 229 }, "linux", "unknown-229"],
  ] as const)("%j on %s is %s", (event, os, want) => {
    expect(keyNameOf(event, os)).toBe(want);
  });
});

describe("displayed form", () => {
  it.each([
    ["ctrl+shift+k", ["Ctrl", "Shift", "K"]],
    ["control+alt+space", ["Ctrl", "Alt", "Space"]],
    ["super+f5", ["⌘", "F5"]],
    ["meta+cmd+win", ["⌘", "⌘", "Win"]],
    ["page down", ["Page down"]],
  ])("%s", (text, want) => {
    expect(displayParts(text)).toEqual(want);
  });

  it("shows Press... until a key is collected, then the capitalised names", () => {
    expect(captureLabel([])).toBe("Press...");
    expect(captureLabel(["ctrl", "k"])).toBe("Ctrl+K");
  });
});

function harness() {
  const backend = fakeBackend({ suspend_binding: null, resume_binding: null });
  const updateBinding = vi.fn(async (_id: string, _b: string) => {});
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const views: { capturing: boolean; collected: string[] }[] = [];
  const capture = new ShortcutCapture("transcribe", (v) => views.push(v), {
    invoke: backend.invoke,
    updateBinding,
    os: "linux",
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (h) => void ((h as { cleared: boolean }).cleared = true),
  });
  const order = () => backend.invoke.mock.calls.map((c) => c[0]);
  return { backend, updateBinding, timers, views, capture, order };
}

const down = (code: string, repeat = false) => ({ code, repeat, preventDefault: vi.fn() });
const up = (code: string) => ({ code, preventDefault: vi.fn() });

describe("shortcut capture", () => {
  it.each([
    ["ctrl, shift, k released in press order", ["ControlLeft", "ShiftLeft", "KeyK"], ["KeyK", "ShiftLeft", "ControlLeft"], "ctrl+shift+k"],
    ["ctrl, shift, k released in another order", ["ControlLeft", "ShiftLeft", "KeyK"], ["ControlLeft", "KeyK", "ShiftLeft"], "ctrl+shift+k"],
    ["shift before ctrl", ["ShiftLeft", "ControlLeft", "KeyK"], ["KeyK", "ControlLeft", "ShiftLeft"], "shift+ctrl+k"],
    ["k before ctrl", ["KeyK", "ControlRight"], ["KeyK", "ControlRight"], "ctrl+k"],
  ])("records %s", async (_name, presses, releases, want) => {
    const h = harness();
    h.capture.start();
    for (const c of presses) h.capture.keyDown(down(c));
    for (const c of releases) await h.capture.keyUp(up(c));
    expect(h.updateBinding).toHaveBeenCalledTimes(1);
    expect(h.updateBinding).toHaveBeenCalledWith("transcribe", want);
    expect(h.order()).toEqual(["suspend_binding", "resume_binding"]);
    expect(h.capture.capturing).toBe(false);
  });

  it("adds a repeating key once and waits for every held key", async () => {
    const h = harness();
    h.capture.start();
    h.capture.keyDown(down("ControlLeft"));
    h.capture.keyDown(down("ControlLeft", true));
    h.capture.keyDown(down("KeyK"));
    h.capture.keyDown(down("KeyK", true));
    expect(h.views.at(-1)).toEqual({ capturing: true, collected: ["ctrl", "k"] });
    await h.capture.keyUp(up("KeyK"));
    expect(h.updateBinding).not.toHaveBeenCalled();
    await h.capture.keyUp(up("ControlLeft"));
    expect(h.updateBinding).toHaveBeenCalledWith("transcribe", "ctrl+k");
  });

  it("resumes the binding when the update fails", async () => {
    const h = harness();
    h.updateBinding.mockRejectedValueOnce(new Error("taken"));
    h.capture.start();
    h.capture.keyDown(down("F9"));
    await h.capture.keyUp(up("F9"));
    expect(h.order()).toEqual(["suspend_binding", "resume_binding"]);
  });

  it.each([
    ["Escape", (h: ReturnType<typeof harness>) => h.capture.keyDown(down("Escape"))],
    ["the window losing focus or leaving the page", (h: ReturnType<typeof harness>) => h.capture.cancel()],
    ["the time limit", (h: ReturnType<typeof harness>) => h.timers[0].fn()],
  ])("ends on %s without recording and resumes the binding", async (_name, end) => {
    const h = harness();
    h.capture.start();
    expect(h.timers[0].ms).toBe(CAPTURE_TIMEOUT_MS);
    h.capture.keyDown(down("ControlLeft"));
    end(h);
    await h.capture.keyUp(up("ControlLeft"));
    expect(h.updateBinding).not.toHaveBeenCalled();
    expect(h.order()).toEqual(["suspend_binding", "resume_binding"]);
    expect(h.capture.capturing).toBe(false);
    // Ending twice resumes once.
    h.capture.cancel();
    expect(h.order()).toEqual(["suspend_binding", "resume_binding"]);
  });

  it("stops its timer once a combination is recorded", async () => {
    const h = harness();
    h.capture.start();
    h.capture.keyDown(down("KeyA"));
    await h.capture.keyUp(up("KeyA"));
    expect(h.timers[0].cleared).toBe(true);
  });

  it("suspends and resumes despite failing commands", async () => {
    const h = harness();
    delete h.backend.handlers.suspend_binding;
    delete h.backend.handlers.resume_binding;
    h.capture.start();
    h.capture.keyDown(down("Escape"));
    await Promise.resolve();
    expect(h.capture.capturing).toBe(false);
  });
});

describe("capture control", () => {
  it.each([
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
    ["a press outside the control", () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
  ])("ends on %s and on leaving the page, resuming the binding", async (_name, leave) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const { act, createElement, useRef } = await import("react").then((r) => ({ ...r, act: r.act }));
    const { createRoot } = await import("react-dom/client");
    const { useShortcutCapture } = await import("./shortcutCapture");
    const backend = fakeBackend({ suspend_binding: null, resume_binding: null });
    let api: ReturnType<typeof useShortcutCapture> | undefined;
    function Control() {
      const ref = useRef<HTMLButtonElement>(null);
      api = useShortcutCapture("transcribe", ref, { invoke: backend.invoke, updateBinding: vi.fn() });
      return createElement("button", { ref }, api.capturing ? "listening" : "idle");
    }
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () => root.render(createElement(Control)));
    const resumes = () => backend.calls("resume_binding").length;

    await act(async () => api!.start());
    expect(host.textContent).toBe("listening");
    await act(async () => leave());
    expect(host.textContent).toBe("idle");
    expect(resumes()).toBe(1);

    await act(async () => api!.start());
    await act(async () => root.unmount());
    expect(resumes()).toBe(2);
    host.remove();
  });
});
