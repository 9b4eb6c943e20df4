import { describe, expect, it } from "vitest";
import { conflicts, createCapture, displayKey, installStatus, keyName, reservedShortcuts, stepList, FULL_STEPS, SHORT_STEPS } from "./rules";

describe("step list", () => {
  it.each([
    ["local", false, true, FULL_STEPS],
    ["local", true, true, SHORT_STEPS],
    ["local", false, false, SHORT_STEPS],
    ["groq_cloud", false, true, SHORT_STEPS],
    [undefined, false, true, SHORT_STEPS],
  ] as const)("%s, downloaded %s, missing at first %s", (mode, downloaded, missing, want) => {
    expect(stepList(mode, downloaded, missing)).toEqual(want);
  });
});

describe("shortcut capture", () => {
  type Ev = ["down" | "up", string, boolean?];
  const run = (events: Ev[]) => {
    const c = createCapture();
    let last: ReturnType<typeof c.press> = { kind: "pending" };
    for (const [kind, code, repeat] of events) {
      last = kind === "down" ? c.press(code, !!repeat) : c.release(code);
      if (last.kind !== "pending") break;
    }
    return last;
  };

  it.each<[string, Ev[], string | null]>([
    ["ctrl, shift, d", [["down", "ControlLeft"], ["down", "ShiftRight"], ["down", "KeyD"], ["up", "KeyD"], ["up", "ShiftRight"], ["up", "ControlLeft"]], "ctrl+shift+d"],
    ["d then ctrl", [["down", "KeyD"], ["down", "ControlRight"], ["up", "KeyD"], ["up", "ControlRight"]], "ctrl+d"],
    ["auto-repeat", [["down", "AltLeft"], ["down", "KeyK"], ["down", "KeyK", true], ["down", "KeyJ", true], ["up", "KeyK"], ["up", "AltLeft"]], "alt+k"],
    ["numpad and function keys", [["down", "Numpad3"], ["down", "F5"], ["up", "F5"], ["up", "Numpad3"]], "numpad 3+f5"],
    ["escape", [["down", "Escape"], ["up", "Escape"]], null],
  ])("%s", (_n, events, want) => {
    const result = run(events);
    if (want === null) expect(result.kind).toBe("cancelled");
    else expect(result).toMatchObject({ kind: "done", binding: want });
  });

  it("names and shows keys", () => {
    expect(["MetaLeft", "KeyQ", "Digit7", "Space"].map(keyName)).toEqual(["super", "q", "7", "space"]);
    expect(["ctrl", "control", "super", "windows", "space", "f5"].map(displayKey)).toEqual(["Ctrl", "Ctrl", "Cmd", "Win", "Space", "F5"]);
  });

  it("refuses a shortcut of another binding in any case, but not the dictation's own", () => {
    const reserved = reservedShortcuts({
      transcribe: { current_binding: "ctrl+space" },
      cancel: { current_binding: " Ctrl+Shift+D " },
    });
    expect(conflicts("CTRL+SHIFT+D", reserved)).toBe(true);
    expect(conflicts("ctrl+space", reserved)).toBe(false);
  });
});

describe("install status", () => {
  const t = (k: string, o?: Record<string, unknown>) => (o ? `${k} ${o.seconds}` : k);
  it.each([
    [{ activated: true, extracting: false, downloading: false }, { text: "onboarding.firstUse.install.ready" }],
    [{ activated: false, extracting: true, downloading: false }, { text: "onboarding.firstRun.statusPreparing", percent: 100 }],
    [
      { activated: false, extracting: false, downloading: true, progress: { downloaded: 5 * 1048576 + 7, total: 478 * 1048576, percentage: 1.04 } },
      { text: "5 MB / 478 MB", percent: 1 },
    ],
    [{ activated: false, extracting: false, downloading: true, progress: { downloaded: 0, total: 0, percentage: 0 } }, { text: "onboarding.firstRun.statusStarting" }],
    // 1 MiB of 6 then nothing: the bytes, the percentage and the stall.
    [
      { activated: false, extracting: false, downloading: true, progress: { downloaded: 1048576, total: 6 * 1048576, percentage: 16.7 }, stalledSeconds: 12 },
      { text: "1 MB / 6 MB \u2014 onboarding.firstRun.statusStalled 12", percent: 17 },
    ],
    [{ activated: false, extracting: false, downloading: true, progress: { downloaded: 3 * 1048576, total: 0, percentage: 0 } }, { text: "3 MB" }],
    [{ activated: false, extracting: false, downloading: false, failed: true }, { text: "" }],
    [{ activated: false, extracting: true, downloading: false, byHand: true }, { text: "" }],
    [{ activated: false, extracting: false, downloading: false }, { text: "onboarding.firstRun.statusConnecting" }],
  ])("%j", (view, want) => {
    expect(installStatus(view, t)).toEqual(want);
  });
});
