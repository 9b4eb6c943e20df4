import { describe, expect, it } from "vitest";
import {
  addErrorText,
  autoInsertOn,
  displayedMicrophone,
  effectiveStartMethod,
  LEVEL_IDLE,
  menuLabel,
  nextLevel,
  replacementToAdd,
  shortcutCaps,
  type LevelState,
} from "./dictationRules";

describe("start method", () => {
  it.each<[string, Record<string, unknown> | null, string]>([
    ["a stored recording mode wins", { recording_mode: "toggle", push_to_talk: true }, "toggle"],
    ["nothing stored", {}, "push_to_talk"],
    ["no settings yet", null, "push_to_talk"],
    ["push-to-talk on", { push_to_talk: true, always_on_microphone: true }, "push_to_talk"],
    ["push-to-talk off, always-on", { push_to_talk: false, always_on_microphone: true }, "always_on"],
    ["push-to-talk off only", { push_to_talk: false }, "toggle"],
    ["an unknown mode falls back to the switches", { recording_mode: "bogus", push_to_talk: false }, "toggle"],
  ])("%s", (_n, settings, want) => {
    expect(effectiveStartMethod(settings)).toBe(want);
  });
});

describe("microphone label", () => {
  const devices = [
    { index: "default", name: "Default", is_default: true },
    { index: "1", name: "USB Headset", is_default: false },
  ];
  it.each<[string, Record<string, unknown>, typeof devices, unknown]>([
    ["default index shows the default device", { selected_microphone_index: "default" }, devices, { key: "settings.dictation.microphone.systemDefault" }],
    ["absent index counts as default", {}, devices, { key: "settings.dictation.microphone.systemDefault" }],
    ["default without a marked device", {}, [devices[1]], { key: "settings.dictation.microphone.defaultMicrophone" }],
    ["a real device marked default", {}, [{ ...devices[1], is_default: true }], { name: "USB Headset" }],
    ["a known index", { selected_microphone_index: "1" }, devices, { name: "USB Headset" }],
    ["an unknown index", { selected_microphone_index: "7" }, devices, { key: "settings.dictation.microphone.unknownMicrophone" }],
  ])("%s", (_n, settings, list, want) => {
    expect(displayedMicrophone(settings, list)).toEqual(want);
  });

  it.each([
    ["Twenty-five characters!!", "Twenty-five characte…"],
    ["Exactly twenty chars", "Exactly twenty chars"],
    ["Micro é à ü ñ ç ø å ß ž", "Micro é à ü ñ ç ø å …"],
  ])("menu shows %j as %j", (name, want) => {
    expect(menuLabel(name)).toBe(want);
  });
});

describe("shortcut and insertion", () => {
  it.each<[unknown, string[]]>([
    ["ctrl+shift+k", ["Ctrl", "Shift", "K"]],
    ["super+space", ["⌘", "Space"]],
    ["control+alt+f5", ["Ctrl", "Alt", "F5"]],
    ["", ["Ctrl", "Space"]],
    [undefined, ["Ctrl", "Space"]],
  ])("%j shows as %j", (binding, caps) => {
    expect(shortcutCaps(binding)).toEqual(caps);
  });

  it.each<[unknown, boolean]>([
    [undefined, true],
    ["ctrl_v", true],
    ["direct", true],
    ["none", false],
  ])("paste method %j: auto-insert %s", (method, on) => {
    expect(autoInsertOn({ paste_method: method })).toBe(on);
  });
});

describe("replacement checks", () => {
  it.each<[string, string, string, unknown]>([
    ["both given, trimmed", "  quilora ", " Quillora ", { from: "quilora", to: "Quillora" }],
    ["replacement of spaces only", "acme", "   ", { error: "settings.dictation.replacements.bothRequired" }],
    ["heard text empty", "", "Acme", { error: "settings.dictation.replacements.bothRequired" }],
  ])("%s", (_n, from, to, want) => {
    expect(replacementToAdd(from, to)).toEqual(want);
  });

  it.each<[unknown, string]>([
    ["Entry already exists", "Entry already exists"],
    [{ code: 1 }, "the key settings.dictation.replacements.addFailed"],
    [new Error("bridge"), "the key settings.dictation.replacements.addFailed"],
  ])("a failed add shows %j as %j", (error, text) => {
    expect(addErrorText(error, (key) => `the key ${key}`)).toBe(text);
  });
});

describe("level gauge", () => {
  const run = (levels: number[][]) => levels.reduce<LevelState>((s, p) => nextLevel(s, p), LEVEL_IDLE);
  const same = (n: number, level: number) => Array.from({ length: n }, () => [level, level]);

  it("moves the gauge on the first event but says the level is unknown until the 20th", () => {
    expect(LEVEL_IDLE).toMatchObject({ width: 0, label: "unknown", tone: "muted" });
    const first = run([[0.9, 0.9]]);
    expect(first).toMatchObject({ width: 100, label: "unknown", tone: "muted", events: 1 });
    expect(run(same(19, 0.01))).toMatchObject({ label: "unknown", events: 19 });
    expect(run([[0.1, 0.2]]).width).toBeCloseTo(39);
  });

  it.each<[number, string, string]>([
    [0.01, "low", "red"],
    [0.0799, "low", "red"],
    [0.08, "good", "green"],
    [0.549, "good", "green"],
    [0.55, "high", "accent"],
  ])("average %s on the 20th event gives %s", (level, label, tone) => {
    const state = run(same(20, level));
    expect(state).toMatchObject({ label, tone, events: 20 });
    expect(state.width).toBeCloseTo(Math.min(100, level * 260));
  });

  it("judges the 40th event by its own average", () => {
    expect(run([...same(20, 0.9), ...same(19, 0.9), [0.01]])).toMatchObject({ label: "low", events: 40 });
  });
});
