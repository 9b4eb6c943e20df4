import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { vi } from "vitest";
import { fakeBackend, type Handler } from "./testBackend";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A scripted backend installed as the page's bridge.
export function installBackend(table: Record<string, Handler> = {}) {
  const backend = fakeBackend(table);
  window.__QUILLORA__ = { invoke: backend.invoke, listen: backend.listen as never, emit: vi.fn(async () => {}) };
  return backend;
}

// A page mounted in the test document: render, query, click, and take it down again.
export class PageHost {
  host = document.createElement("div");
  root: Root;

  constructor() {
    document.body.appendChild(this.host);
    this.root = createRoot(this.host);
  }

  async render(node: ReactNode) {
    await act(async () => this.root.render(node));
    await act(async () => {});
  }

  // A fresh root in the same element: the page mounts again as on a new visit.
  remount() {
    act(() => this.root.unmount());
    this.root = createRoot(this.host);
  }

  q<T extends Element = HTMLElement>(css: string) {
    return this.host.querySelector(css) as T;
  }

  byTestId<T extends Element = HTMLElement>(id: string) {
    return this.q<T>(`[data-testid="${id}"]`);
  }

  async click(target: Element | string) {
    const el = typeof target === "string" ? this.q(target) : target;
    if (!el) throw new Error(`nothing to click: ${String(target)}`);
    await act(async () => (el as HTMLElement).click());
    await act(async () => {});
  }

  unmount() {
    act(() => this.root.unmount());
    this.host.remove();
  }
}
