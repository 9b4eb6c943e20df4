import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type ToastKind = "success" | "error" | "warning" | "info" | "loading";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  kind: ToastKind;
  title: string;
  description?: string;
  action?: ToastAction;
  // Milliseconds on screen; undefined keeps it until dismissed.
  duration?: number;
}

export interface ToastOptions {
  id?: string;
  description?: string;
  action?: ToastAction;
  duration?: number | null;
}

export const DEFAULT_TOAST_MS = 4000;
export const MAX_VISIBLE_TOASTS = 3;

interface ToastState {
  toasts: Toast[];
}

export const toastStore = createStore<ToastState>(() => ({ toasts: [] }));
const timers = new Map<string, ReturnType<typeof setTimeout>>();
let nextId = 0;

export function dismissToast(id: string) {
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
  toastStore.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

// Shows a toast, replacing one with the same id; the newest comes first.
export function showToast(kind: ToastKind, title: string, options: ToastOptions = {}): string {
  const id = options.id ?? `toast-${++nextId}`;
  const duration = options.duration === null ? undefined : (options.duration ?? (kind === "loading" ? undefined : DEFAULT_TOAST_MS));
  const toast: Toast = { id, kind, title, description: options.description, action: options.action, duration };
  const old = timers.get(id);
  if (old) clearTimeout(old);
  timers.delete(id);
  toastStore.setState((s) => ({ toasts: [toast, ...s.toasts.filter((t) => t.id !== id)] }));
  if (duration !== undefined) timers.set(id, setTimeout(() => dismissToast(id), duration));
  return id;
}

export const toast = {
  success: (title: string, o?: ToastOptions) => showToast("success", title, o),
  error: (title: string, o?: ToastOptions) => showToast("error", title, o),
  warning: (title: string, o?: ToastOptions) => showToast("warning", title, o),
  info: (title: string, o?: ToastOptions) => showToast("info", title, o),
  loading: (title: string, o?: ToastOptions) => showToast("loading", title, o),
  dismiss: dismissToast,
};

export type ToastApi = typeof toast;

export function useToasts(): Toast[] {
  return useStore(toastStore, (s) => s.toasts);
}
