import { useEffect, useRef, useState } from "react";
import { invoke as bridgeInvoke } from "../../lib/bridge";
import { createCommands } from "../../lib/bindings";
import type { InvokeFn } from "../../lib/commands";
import { settingsStore } from "../../stores/settingsStore";
import { combinationOf, keyNameOf, OS_TYPE, type KeyLike, type OsType } from "./shortcutKeys";

// A capture that no key ends stops by itself after this long, so the binding it
// suspended is always resumed.
export const CAPTURE_TIMEOUT_MS = 15_000;

export interface CaptureDeps {
  invoke?: InvokeFn;
  updateBinding?: (id: string, binding: string) => Promise<void>;
  os?: OsType;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export interface CaptureView {
  capturing: boolean;
  collected: string[];
}

interface KeyEventLike extends KeyLike {
  repeat?: boolean;
  preventDefault?: () => void;
}

// Records one key combination for a binding. While it listens the binding's own
// shortcut is suspended; every way out (a combination, Escape, a press outside, the
// window losing focus, leaving the page, the time limit) resumes it.
export class ShortcutCapture {
  private held = new Set<string>();
  private collected: string[] = [];
  private active = false;
  private timer: unknown = undefined;
  private readonly api: ReturnType<typeof createCommands>;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(
    private readonly bindingId: string,
    private readonly onChange: (view: CaptureView) => void,
    private readonly deps: CaptureDeps = {},
  ) {
    this.api = createCommands(deps.invoke ?? bridgeInvoke);
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  get capturing(): boolean {
    return this.active;
  }

  start(): void {
    if (this.active) return;
    this.api.suspendBinding(this.bindingId).catch(() => {});
    this.held.clear();
    this.collected = [];
    this.active = true;
    this.timer = this.setTimer(() => this.cancel(), CAPTURE_TIMEOUT_MS);
    this.publish();
  }

  keyDown(event: KeyEventLike): void {
    if (!this.active) return;
    event.preventDefault?.();
    if (event.repeat) return;
    const name = keyNameOf(event, this.deps.os ?? OS_TYPE);
    if (name === "esc") return this.cancel();
    this.held.add(name);
    if (!this.collected.includes(name)) this.collected = [...this.collected, name];
    this.publish();
  }

  async keyUp(event: KeyEventLike): Promise<void> {
    if (!this.active) return;
    event.preventDefault?.();
    this.held.delete(keyNameOf(event, this.deps.os ?? OS_TYPE));
    if (this.held.size > 0 || this.collected.length === 0) return;
    const binding = combinationOf(this.collected);
    this.finish();
    const update = this.deps.updateBinding ?? ((id: string, b: string) => settingsStore().getState().updateBinding(id, b));
    try {
      await update(this.bindingId, binding);
    } catch {
      // The store has logged the failure and put the old shortcut back.
    }
    this.api.resumeBinding(this.bindingId).catch(() => {});
  }

  // Ends the capture as Escape does: nothing is recorded, the binding is resumed.
  cancel(): void {
    if (!this.active) return;
    this.finish();
    this.api.resumeBinding(this.bindingId).catch(() => {});
  }

  private finish(): void {
    this.active = false;
    this.held.clear();
    this.collected = [];
    if (this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = undefined;
    this.publish();
  }

  private publish(): void {
    this.onChange({ capturing: this.active, collected: [...this.collected] });
  }
}

// The capture for a control: keys are taken from the whole window while it listens; a
// press outside `control`, the window's blur and unmounting end it as Escape does.
export function useShortcutCapture(bindingId: string, control: React.RefObject<HTMLElement | null>, deps?: CaptureDeps) {
  const [view, setView] = useState<CaptureView>({ capturing: false, collected: [] });
  const captureRef = useRef<ShortcutCapture | null>(null);
  if (!captureRef.current) captureRef.current = new ShortcutCapture(bindingId, setView, deps);
  const capture = captureRef.current;

  useEffect(() => () => capture.cancel(), [capture]);

  useEffect(() => {
    if (!view.capturing) return;
    const down = (e: KeyboardEvent) => capture.keyDown(e);
    const up = (e: KeyboardEvent) => void capture.keyUp(e);
    const press = (e: MouseEvent) => {
      if (control.current && !control.current.contains(e.target as Node)) capture.cancel();
    };
    const blur = () => capture.cancel();
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("mousedown", press, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("mousedown", press, true);
      window.removeEventListener("blur", blur);
    };
  }, [view.capturing, capture, control]);

  return { ...view, start: () => capture.start(), cancel: () => capture.cancel() };
}
