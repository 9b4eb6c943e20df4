import { describe, expect, it, vi } from "vitest";
import type { BackendEvent, Unlisten } from "./bridge";
import { subscribe, type ListenFn } from "./events";

function deferredListen() {
  let resolve!: (fn: Unlisten) => void;
  let handler!: (event: BackendEvent) => void;
  const listen = ((_: string, h: (event: BackendEvent) => void) => {
    handler = h;
    return new Promise<Unlisten>((r) => (resolve = r));
  }) as ListenFn;
  return { listen, resolve: (fn: Unlisten) => resolve(fn), fire: (payload: unknown) => handler({ event: "e", payload }) };
}

describe("subscribe", () => {
  it("hands the payload to the handler and unsubscribes on cleanup", async () => {
    const d = deferredListen();
    const seen: unknown[] = [];
    const unlisten = vi.fn();
    const cleanup = subscribe("e", (p) => seen.push(p), d.listen);
    d.resolve(unlisten);
    await Promise.resolve();
    d.fire({ state: "recording" });
    cleanup();
    expect(seen).toEqual([{ state: "recording" }]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("unsubscribes at once when the subscription arrives after the cleanup", async () => {
    const d = deferredListen();
    const unlisten = vi.fn();
    const cleanup = subscribe("e", () => {}, d.listen);
    cleanup();
    d.resolve(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("swallows failures to subscribe and to unsubscribe", async () => {
    const failing = (() => Promise.reject(new Error("no"))) as ListenFn;
    expect(() => subscribe("e", () => {}, failing)()).not.toThrow();
    const d = deferredListen();
    const cleanup = subscribe("e", () => {}, d.listen);
    d.resolve(() => Promise.reject(new Error("gone")));
    await Promise.resolve();
    expect(() => cleanup()).not.toThrow();
    const throwing = deferredListen();
    const cleanup2 = subscribe("e", () => {}, throwing.listen);
    throwing.resolve(() => {
      throw new Error("boom");
    });
    await Promise.resolve();
    expect(() => cleanup2()).not.toThrow();
  });
});
