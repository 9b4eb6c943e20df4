import { describe, expect, it } from "vitest";
import { createCommands } from "./bindings";

function recorder(answer: (cmd: string) => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  const call = (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return answer(cmd);
  };
  return { calls, commands: createCommands(call) };
}

describe("generated command client", () => {
  it("sends the arguments under their wire keys", async () => {
    const { calls, commands } = recorder(async () => null);
    await commands.changePostProcessApiKeySetting("openai", "k");
    await commands.changeAdaptiveVocabularyEnabledSetting(true);
    await commands.recordCorrection("teh", "the", false);
    await commands.getAppSettings();
    expect(calls).toEqual([
      ["change_post_process_api_key_setting", { providerId: "openai", apiKey: "k" }],
      ["change_adaptive_vocabulary_enabled_setting", { enabled: true }],
      ["record_correction", { from: "teh", to: "the", addToDict: false }],
      ["get_app_settings", {}],
    ]);
  });

  it("envelopes fallible results and passes plain ones through", async () => {
    const { commands } = recorder((cmd) =>
      cmd === "is_laptop" ? Promise.reject("no chassis") : Promise.resolve(cmd === "is_recording" ? true : [[], false]),
    );
    await expect(commands.isLaptop()).resolves.toEqual({ status: "error", error: "no chassis" });
    await expect(commands.getHistoryEntriesPaginated(10, 0, null, null, null)).resolves.toEqual({ status: "ok", data: [[], false] });
    await expect(commands.isRecording()).resolves.toBe(true);
  });

  it("lets a rejection of a command that cannot fail propagate", async () => {
    const { commands } = recorder(() => Promise.reject("bridge refused"));
    await expect(commands.cancelOperation()).rejects.toBe("bridge refused");
    await expect(commands.getKeyboardImplementation()).rejects.toBe("bridge refused");
  });
});

// Every page source file, tests and the client's own helpers aside.
const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// The command names the generated client knows.
const COMMAND_NAMES = new Set(
  [...(sources["./bindings.ts"] ?? "").matchAll(/call(?:WithResult|Direct)<[^(]*\(\s*"([a-z0-9_]+)"/g)].map((m) => m[1]),
);

// Calls that name a command themselves instead of going through the client: the bridge's
// invoke with anything but a framework operation, the client's helpers, and any other
// function or method handed a command's name as its first argument (`this.call("…")`).
export function bareCommandCalls(file: string, text: string, commandNames: ReadonlySet<string>): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/\binvoke\s*(?:<[^>]*>)?\s*\(\s*[`"']([^`"']*)/g))
    if (!m[1].startsWith("plugin:")) found.push(`${file}: ${m[1]}`);
  for (const m of text.matchAll(/\bcall(?:WithResult|Direct)\s*(?:<[^>]*>)?\s*\(/g)) found.push(`${file}: ${m[0]}`);
  for (const m of text.matchAll(/(?<![\w$])(?!invoke\b)[\w$.]+\s*(?:<[^>()]*>)?\s*\(\s*[`"']([a-z][a-z0-9_]*)[`"']/g))
    if (commandNames.has(m[1])) found.push(`${file}: ${m[1]}`);
  return found;
}

describe("page calls", () => {
  it("reach commands only through the generated client; the bridge's invoke is for framework operations", () => {
    expect(Object.keys(sources)).toContain("../stores/settingsStore.ts");
    expect(COMMAND_NAMES.size).toBeGreaterThan(150);
    const direct = Object.entries(sources)
      .filter(([file]) => !["./bindings.ts", "./commands.ts", "./bridge.ts"].includes(file))
      .flatMap(([file, text]) => bareCommandCalls(file, text, COMMAND_NAMES));
    expect(direct).toEqual([]);
  });

  it.each([
    ['invoke("get_app_settings")', true],
    ['invoke<string>(`suspend_binding`, {})', true],
    ['this.call("suspend_binding", { id })', true],
    ['call("resume_binding")', true],
    ["deps.invoke('get_history_entries')", true],
    ['callWithResult("x")', true],
    ['invoke("plugin:window|close")', false],
    ['update("paste_method", "none")', false],
    ['api.suspendBinding("transcribe")', false],
    ['t("settings.debug.title")', false],
  ])("%s is a bare call: %s", (text, bare) => {
    expect(bareCommandCalls("f.ts", text, new Set(["suspend_binding", "resume_binding", "get_app_settings", "get_history_entries"])).length > 0).toBe(bare);
  });
});
