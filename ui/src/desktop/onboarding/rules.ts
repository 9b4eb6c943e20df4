export const LOCAL_MODEL_ID = "parakeet-tdt-0.6b-v3-multilingual";
export type Step = "setup" | "permissions" | "shortcut" | "install" | "ready";
export const FULL_STEPS: readonly Step[] = ["setup", "permissions", "shortcut", "install", "ready"];
export const SHORT_STEPS: readonly Step[] = ["setup", "permissions", "shortcut", "ready"];
export const ACCOUNT_PATH_KEY = "qx.firstUse.accountPath";

export interface ShortcutChoice {
  id: string;
  binding: string;
  keys: string[];
  label: string;
}

export const PRESET_SHORTCUT: ShortcutChoice = { id: "ctrl-space", binding: "ctrl+space", keys: ["Ctrl", "Space"], label: "Recommended" };

// The full list while the local engine needs its model, and only when the model was
// also missing at the first model list.
export function stepList(engineMode: string | undefined, modelDownloaded: boolean, missingAtFirstLoad: boolean): readonly Step[] {
  const mode = engineMode ?? "groq_cloud";
  return mode === "local" && !modelDownloaded && missingAtFirstLoad ? FULL_STEPS : SHORT_STEPS;
}

export function accountPathKey(userId: string | null | undefined): string {
  return `${ACCOUNT_PATH_KEY}.${userId || "anonymous"}`;
}

// The shortcuts of every binding but "transcribe", lower-cased and trimmed.
export function reservedShortcuts(bindings: Record<string, { current_binding?: string }> | undefined): Set<string> {
  const reserved = new Set<string>();
  for (const [id, b] of Object.entries(bindings ?? {})) {
    if (id === "transcribe") continue;
    const value = b?.current_binding?.trim().toLowerCase();
    if (value) reserved.add(value);
  }
  return reserved;
}

export function conflicts(binding: string, reserved: Set<string>): boolean {
  return reserved.has(binding.trim().toLowerCase());
}

const CODE_NAMES: Record<string, string> = {
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  ShiftLeft: "shift",
  ShiftRight: "shift",
  AltLeft: "alt",
  AltRight: "alt",
  MetaLeft: "super",
  MetaRight: "super",
  OSLeft: "super",
  OSRight: "super",
  Space: "space",
  Escape: "esc",
  Enter: "enter",
  Tab: "tab",
  Backspace: "backspace",
  Delete: "delete",
  Insert: "insert",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  CapsLock: "capslock",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
};

// The name of a key from its `code`: "KeyA" → "a", "Digit1" → "1", "F5" → "f5",
// "Numpad3" → "numpad 3", sides dropped.
export function keyName(code: string): string {
  if (CODE_NAMES[code]) return CODE_NAMES[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `numpad ${m[1]}`;
  if (/^F[0-9]{1,2}$/.test(code)) return code.toLowerCase();
  return code.replace(/^(Left|Right)/, "").replace(/(Left|Right)$/, "").toLowerCase();
}

const MODIFIERS = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export function combination(collected: string[]): string {
  return [...collected.filter((k) => MODIFIERS.has(k)), ...collected.filter((k) => !MODIFIERS.has(k))].join("+");
}

const DISPLAY: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  option: "Option",
  shift: "Shift",
  space: "Space",
  meta: "Cmd",
  super: "Cmd",
  cmd: "Cmd",
  command: "Cmd",
  win: "Win",
  windows: "Win",
};

export function displayKey(name: string): string {
  return DISPLAY[name] ?? (name ? name[0].toUpperCase() + name.slice(1) : name);
}

export type CaptureResult = { kind: "pending" } | { kind: "cancelled" } | { kind: "done"; binding: string; keys: string[] };

// Collects a shortcut from key presses and releases: done when every collected key
// has been released; Escape cancels; auto-repeat adds nothing.
export function createCapture() {
  const held = new Set<string>();
  const collected: string[] = [];
  return {
    press(code: string, repeat: boolean): CaptureResult {
      if (repeat) return { kind: "pending" };
      const name = keyName(code);
      if (name === "esc") return { kind: "cancelled" };
      held.add(name);
      if (!collected.includes(name)) collected.push(name);
      return { kind: "pending" };
    },
    release(code: string): CaptureResult {
      held.delete(keyName(code));
      if (held.size > 0 || collected.length === 0) return { kind: "pending" };
      const binding = combination(collected);
      return { kind: "done", binding, keys: binding.split("+").map(displayKey) };
    },
  };
}

// One spelling per key, so that a shortcut written "control+alt+k" and the keys held
// for it ("ctrl", "alt", "k") compare equal.
const SAME_KEY: Record<string, string> = {
  control: "ctrl",
  option: "alt",
  meta: "super",
  cmd: "super",
  command: "super",
  win: "super",
  windows: "super",
};
const sameKey = (name: string) => SAME_KEY[name] ?? name;

export type TryResult = { kind: "pending" } | { kind: "cancelled" } | { kind: "heard" } | { kind: "missed"; keys: string[] };

// Waits for the keys of a chosen shortcut: heard as soon as exactly its keys are held
// together, in any order; a combination let go without that is missed (with the keys
// that were pressed); Escape cancels; auto-repeat adds nothing.
export function createShortcutTry(binding: string) {
  const wanted = new Set(
    binding
      .toLowerCase()
      .split("+")
      .map((k) => sameKey(k.trim()))
      .filter((k) => k !== ""),
  );
  const held = new Set<string>();
  let collected: string[] = [];
  return {
    press(code: string, repeat: boolean): TryResult {
      if (repeat) return { kind: "pending" };
      const name = sameKey(keyName(code));
      if (name === "esc") return { kind: "cancelled" };
      held.add(name);
      if (!collected.includes(name)) collected.push(name);
      if (held.size === wanted.size && [...held].every((k) => wanted.has(k))) return { kind: "heard" };
      return { kind: "pending" };
    },
    release(code: string): TryResult {
      held.delete(sameKey(keyName(code)));
      if (held.size > 0 || collected.length === 0) return { kind: "pending" };
      const keys = combination(collected).split("+").map(displayKey);
      collected = [];
      return { kind: "missed", keys };
    },
  };
}

export interface InstallView {
  activated: boolean;
  extracting: boolean;
  downloading: boolean;
  progress?: { downloaded: number; total: number; percentage: number };
  // The download failed or this build cannot download: the step shows that instead.
  failed?: boolean;
  byHand?: boolean;
  // Seconds since the last byte arrived, once the transfer counts as held.
  stalledSeconds?: number;
}

const MB = 1048576;
export const STALL_MS = 10_000;

type StatusTranslator = (key: string, options?: Record<string, unknown>) => string;

// The status line of the model download, with its percentage when there is one. A
// failure or a model installed by hand has no status line: its own text is shown.
export function installStatus(v: InstallView, t: StatusTranslator): { text: string; percent?: number } {
  if (v.activated) return { text: t("onboarding.firstUse.install.ready") };
  if (v.failed || v.byHand) return { text: "" };
  if (v.extracting) return { text: t("onboarding.firstRun.statusPreparing"), percent: 100 };
  if (v.downloading && v.progress && v.progress.downloaded > 0) {
    const { downloaded, total, percentage } = v.progress;
    const bytes = total > 0 ? `${Math.floor(downloaded / MB)} MB / ${Math.floor(total / MB)} MB` : `${Math.floor(downloaded / MB)} MB`;
    const stall = v.stalledSeconds !== undefined ? ` \u2014 ${t("onboarding.firstRun.statusStalled", { seconds: v.stalledSeconds })}` : "";
    return total > 0 ? { text: bytes + stall, percent: Math.round(percentage) } : { text: bytes + stall };
  }
  if (v.downloading) return { text: t("onboarding.firstRun.statusStarting") };
  return { text: t("onboarding.firstRun.statusConnecting") };
}
