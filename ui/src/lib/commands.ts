import { invoke } from "./bridge";

// The helpers the generated client (./bindings.ts) is built on. Pages call commands
// through that client: `commands.getAppSettings()`, or `createCommands(invoke)` where a
// test hands in a fake invoke function.

// The result envelope of commands whose backend result can fail.
export type Result<T, E = string> = { status: "ok"; data: T } | { status: "error"; error: E };

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// Calls a command whose result can fail: the backend's rejection becomes the "error"
// envelope; a script error (a failure of the bridge itself) is thrown on.
export async function callWithResult<T, E = string>(
  cmd: string,
  args: Record<string, unknown> = {},
  call: InvokeFn = invoke,
): Promise<Result<T, E>> {
  try {
    return { status: "ok", data: (await call(cmd, args)) as T };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as E };
  }
}

// Calls a command whose result cannot fail: the value itself, any rejection propagates.
export async function callDirect<T>(cmd: string, args: Record<string, unknown> = {}, call: InvokeFn = invoke): Promise<T> {
  return (await call(cmd, args)) as T;
}

// The argument key of an argument name on the wire: lower camel case, a leading
// underscore dropped ("provider_id" -> "providerId").
export function wireKey(name: string): string {
  return name.replace(/^_/, "").replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}

// The value of an enveloped result, or its error as the rejection: for callers that
// handle every failure in one place, as a plain call would.
export async function unwrap<T, E>(result: Promise<Result<T, E>>): Promise<T> {
  const settled = await result;
  if (settled.status === "error") throw settled.error;
  return settled.data;
}
