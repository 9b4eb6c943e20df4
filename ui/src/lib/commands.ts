import { invoke } from "./bridge";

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

// The command methods the pages use so far; the catalogue's generated methods join here.
export interface AppSettingsView {
  transcription_engine_mode?: string;
  [key: string]: unknown;
}

export const commands = {
  getAppSettings: () => callWithResult<AppSettingsView>("get_app_settings"),
};
