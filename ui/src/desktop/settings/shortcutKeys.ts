// Key names, combinations and the displayed form of shortcut texts, as the backend's
// bindings spell them ("ctrl+shift+k").

export type OsType = "macos" | "windows" | "linux" | "unknown";

// The platform the pages run on; this build is for Linux.
export const OS_TYPE: OsType = "linux";

export const MODIFIER_NAMES: ReadonlySet<string> = new Set([
  "ctrl",
  "control",
  "shift",
  "alt",
  "option",
  "meta",
  "command",
  "cmd",
  "super",
  "win",
  "windows",
]);

const CODE_NAMES: Record<string, string> = {
  ShiftLeft: "shift",
  ShiftRight: "shift",
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  CapsLock: "caps lock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "page up",
  PageDown: "page down",
  Insert: "insert",
  PrintScreen: "print screen",
  ScrollLock: "scroll lock",
  Pause: "pause",
  ContextMenu: "menu",
  NumLock: "num lock",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const ARROWS: Record<string, string> = { ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" };

function fromCode(code: string, os: OsType): string {
  if (CODE_NAMES[code]) return CODE_NAMES[code];
  if (code === "AltLeft" || code === "AltRight") return os === "macos" ? "option" : "alt";
  if (/^(Meta|OS)(Left|Right)$/.test(code)) return os === "macos" ? "command" : "super";
  let m = /^F([0-9]+)$/.exec(code);
  if (m) return `f${m[1]}`;
  m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `numpad ${m[1]}`;
  return code.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
}

function fromKey(key: string, os: OsType): string {
  switch (key) {
    case "Control":
      return "ctrl";
    case "Alt":
      return os === "macos" ? "option" : "alt";
    case "Shift":
      return "shift";
    case "Meta":
    case "OS":
      return os === "macos" ? "command" : os === "windows" ? "win" : "super";
    case "CapsLock":
      return "caps lock";
    case "Escape":
      return "esc";
    case " ":
      return "space";
    default:
      return ARROWS[key] ?? key.toLowerCase();
  }
}

export interface KeyLike {
  code?: string;
  key?: string;
  keyCode?: number;
}

// The lower-case name of a pressed key: from its physical code when there is one, else
// from its character value, else "unknown-<keyCode>". "left x" / "right x" keep "x".
export function keyNameOf(event: KeyLike, os: OsType = OS_TYPE): string {
  let name: string;
  if (event.code) name = fromCode(event.code, os);
  else if (event.key) name = fromKey(event.key, os);
  else name = `unknown-${event.keyCode ?? 0}`;
  const words = name.split(" ");
  if (words.length === 2 && (words[0] === "left" || words[0] === "right")) return words[1];
  return name;
}

// Modifiers first, each group in the order the keys were first pressed.
export function combinationOf(collected: readonly string[]): string {
  return [...collected.filter((k) => MODIFIER_NAMES.has(k)), ...collected.filter((k) => !MODIFIER_NAMES.has(k))].join("+");
}

const DISPLAY: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  space: "Space",
  meta: "⌘",
  super: "⌘",
  cmd: "⌘",
  win: "Win",
};

const capitalised = (name: string) => (name ? name[0].toUpperCase() + name.slice(1) : name);

// The parts of a shortcut text as shown: "ctrl+shift+k" → ["Ctrl", "Shift", "K"].
export function displayParts(shortcut: string): string[] {
  return shortcut.split("+").map((part) => DISPLAY[part] ?? capitalised(part));
}

// What the capture control shows while it listens.
export function captureLabel(collected: readonly string[], pressText = "Press..."): string {
  return collected.length === 0 ? pressText : collected.map(capitalised).join("+");
}
