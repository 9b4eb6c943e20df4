// The page's side of the desktop bridge. The program installs `window.__QUILLORA__`
// before any page script runs; everything here goes through it.

export interface BackendEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<void> | void;

export interface DesktopBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BackendEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __QUILLORA__?: DesktopBridge;
  }
}

export function currentBridge(w: Window = window): DesktopBridge | undefined {
  return w.__QUILLORA__;
}

// Ready when the bridge offers both its invoke and its callback-registration function.
export function isBridgeReady(bridge: DesktopBridge | undefined): bridge is DesktopBridge {
  return !!bridge && typeof bridge.invoke === "function" && typeof bridge.listen === "function";
}

function requireBridge(): DesktopBridge {
  const bridge = currentBridge();
  if (!isBridgeReady(bridge)) throw new Error("The desktop bridge is not available");
  return bridge;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return requireBridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T>(event: string, handler: (event: BackendEvent<T>) => void): Promise<Unlisten> {
  try {
    return requireBridge().listen(event, handler as (event: BackendEvent) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return requireBridge().emit(event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}
