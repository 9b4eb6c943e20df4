import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { vi } from "vitest";
import { fakeBackend, type Handler } from "./testBackend";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// `backend` as the page's bridge; the page's own events to the program are a mock.
export function installBridge<B extends ReturnType<typeof fakeBackend>>(backend: B) {
  window.__QUILLORA__ = { invoke: backend.invoke, listen: backend.listen as never, emit: vi.fn(async () => {}) };
  return backend;
}

// A scripted backend installed as the page's bridge.
export function installBackend(table: Record<string, Handler> = {}) {
  return installBridge(fakeBackend(table));
}

export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

// Onboarding's language, and the settings and model stores loaded from the bridge, as
// the main page has them when it shows onboarding.
export async function loadOnboardingStores(language: string) {
  await (await import("../i18n")).changeAppLanguage(language);
  await (await import("../stores/settingsStore")).settingsStore().getState().initialize();
  await (await import("../stores/modelStore")).modelStore().getState().initialize();
}

const mounted: { host: HTMLDivElement; root: Root }[] = [];

// A fresh element of the test document with a root, `node` rendered into it in one act
// when given; `unmountPage` takes it down.
export async function mountPage(node?: ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  mounted.push({ host, root });
  if (node !== undefined) await act(async () => root.render(node));
  return { host, root };
}

// Takes down every page mounted since it last ran, and the bridge; each file that
// mounts pages calls it after every test.
export function unmountPage() {
  for (const { host, root } of mounted.splice(0)) {
    act(() => root.unmount());
    host.remove();
  }
  delete window.__QUILLORA__;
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
