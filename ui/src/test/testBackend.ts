import { vi } from "vitest";

// A scripted backend: each command answers from the table (a function of the
// arguments, or a value); a thrown value from the handler becomes the rejection.
// Commands missing from the table reject as the dispatcher does.
export type Handler = unknown | ((args: Record<string, unknown>) => unknown);

export function fakeBackend(table: Record<string, Handler> = {}) {
  const handlers = { ...table };
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    if (!(cmd in handlers)) throw `Command ${cmd} not found`;
    const h = handlers[cmd];
    return typeof h === "function" ? (h as (a: Record<string, unknown>) => unknown)(args) : h;
  });
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const listen = vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => void listeners.get(event)?.delete(handler);
  });
  const emit = (event: string, payload?: unknown) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  const calls = (cmd: string) => invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1]);
  return { handlers, invoke, listen, emit, calls };
}

export const quietLogger = () => ({ error: vi.fn(), warn: vi.fn(), info: vi.fn() });
