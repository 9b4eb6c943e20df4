// Recording a new key combination for a binding: the binding is suspended while the user
// presses keys and resumed whenever the capture ends, however it ends.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../../../lib/bindings";
import { settingsStore } from "../../../stores/settingsStore";

const CODE_NAMES: Readonly<Record<string, string>> = {
  ShiftLeft: "shift", ShiftRight: "shift", ControlLeft: "ctrl", ControlRight: "ctrl",
  AltLeft: "alt", AltRight: "alt", MetaLeft: "super", MetaRight: "super", OSLeft: "super", OSRight: "super",
  CapsLock: "caps lock", Tab: "tab", Enter: "enter", Space: "space", Backspace: "backspace", Delete: "delete",
  Escape: "esc", ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right",
  Home: "home", End: "end", PageUp: "page up", PageDown: "page down", Insert: "insert",
  PrintScreen: "print screen", ScrollLock: "scroll lock", Pause: "pause", ContextMenu: "menu", NumLock: "num lock",
  NumpadMultiply: "numpad *", NumpadAdd: "numpad +", NumpadSubtract: "numpad -", NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /", Semicolon: ";", Equal: "=", Comma: ",", Minus: "-", Period: ".", Slash: "/",
  Backquote: "`", BracketLeft: "[", Backslash: "\\", BracketRight: "]", Quote: "'",
};

const KEY_NAMES: Readonly<Record<string, string>> = {
  Control: "ctrl", Alt: "alt", Shift: "shift", Meta: "super", OS: "super", CapsLock: "caps lock",
  ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right", Escape: "esc", " ": "space",
};

// The lower-case name of a key, from its physical code when it has one (Linux build:
// the OS key is "super").
export function captureKeyName(e: { code?: string; key?: string; keyCode?: number }): string {
  let name: string;
  const code = e.code ?? "";
  let m: RegExpExecArray | null;
  if (code) {
    if (CODE_NAMES[code]) name = CODE_NAMES[code];
    else if ((m = /^F(\d+)$/.exec(code))) name = `f${m[1]}`;
    else if ((m = /^Key([A-Z])$/.exec(code))) name = m[1].toLowerCase();
    else if ((m = /^Digit(\d)$/.exec(code))) name = m[1];
    else if ((m = /^Numpad(\d)$/.exec(code))) name = `numpad ${m[1]}`;
    else name = code.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
  } else if (e.key) name = KEY_NAMES[e.key] ?? e.key.toLowerCase();
  else name = `unknown-${e.keyCode ?? 0}`;
  const words = name.split(" ");
  if (words.length === 2 && (words[0] === "left" || words[0] === "right")) return words[1];
  return name;
}

const MODIFIERS = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export type CaptureStep = { kind: "pending" } | { kind: "cancel" } | { kind: "done"; binding: string };

// The capture's key bookkeeping: each name once, modifiers first in the order pressed.
export function createKeyCollector() {
  const held = new Set<string>();
  const collected: string[] = [];
  return {
    collected: () => [...collected],
    press(name: string, repeat: boolean): CaptureStep {
      if (repeat) return { kind: "pending" };
      if (name === "esc") return { kind: "cancel" };
      held.add(name);
      if (!collected.includes(name)) collected.push(name);
      return { kind: "pending" };
    },
    release(name: string): CaptureStep {
      held.delete(name);
      if (held.size > 0 || collected.length === 0) return { kind: "pending" };
      const binding = [...collected.filter((k) => MODIFIERS.has(k)), ...collected.filter((k) => !MODIFIERS.has(k))].join("+");
      return { kind: "done", binding };
    },
  };
}

export const CAPTURE_LIMIT_MS = 15_000;

const capitalised = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

// The capture as the page uses it. It ends as Escape does on a press outside the control,
// when the window loses the focus, when the page goes away and after 15 s, so a
// suspended binding is always resumed.
export function useShortcutCapture(bindingId: string) {
  const [capturing, setCapturing] = useState(false);
  const [names, setNames] = useState<string[]>([]);
  const ref = useRef<HTMLButtonElement>(null);
  const session = useRef<{ end: () => void } | null>(null);

  const start = useCallback(() => {
    if (session.current) return;
    void commands.suspendBinding(bindingId).catch(() => {});
    const keys = createKeyCollector();
    let timer: ReturnType<typeof setTimeout> | undefined;

    const end = () => {
      if (session.current !== current) return;
      session.current = null;
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("mousedown", onMouse, true);
      window.removeEventListener("blur", cancel);
      if (timer) clearTimeout(timer);
      setCapturing(false);
      setNames([]);
    };
    const cancel = () => {
      if (session.current !== current) return;
      end();
      void commands.resumeBinding(bindingId).catch(() => {});
    };
    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const step = keys.press(captureKeyName(e), e.repeat);
      if (step.kind === "cancel") cancel();
      else setNames(keys.collected());
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const step = keys.release(captureKeyName(e));
      if (step.kind !== "done") return;
      end();
      void (async () => {
        try {
          await settingsStore().getState().updateBinding(bindingId, step.binding);
        } catch {
          // the store logged it and put the old shortcut back
        }
        await commands.resumeBinding(bindingId).catch(() => {});
      })();
    };
    const onMouse = (e: MouseEvent) => {
      if (!ref.current || !ref.current.contains(e.target as Node)) cancel();
    };

    const current = { end: cancel };
    session.current = current;
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("mousedown", onMouse, true);
    window.addEventListener("blur", cancel);
    timer = setTimeout(cancel, CAPTURE_LIMIT_MS);
    setNames([]);
    setCapturing(true);
  }, [bindingId]);

  useEffect(() => () => session.current?.end(), []);

  const text = names.length ? names.map(capitalised).join("+") : "Press...";
  return { capturing, text, start, ref };
}
