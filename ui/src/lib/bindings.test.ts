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
    await expect(commands.getHistoryEntriesPaginated(10, 0)).resolves.toEqual({ status: "ok", data: [[], false] });
    await expect(commands.isRecording()).resolves.toBe(true);
  });

  it("lets a rejection of a command that cannot fail propagate", async () => {
    const { commands } = recorder(() => Promise.reject("bridge refused"));
    await expect(commands.cancelOperation()).rejects.toBe("bridge refused");
    await expect(commands.getKeyboardImplementation()).rejects.toBe("bridge refused");
  });
});

// Every page source file, tests and the client's own helpers aside.
const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!./bindings.ts", "!./commands.ts", "!./bridge.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("page calls", () => {
  it("reach commands only through the generated client; the bridge's invoke is for framework operations", () => {
    expect(Object.keys(sources)).toContain("../stores/settingsStore.ts");
    const direct: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/\binvoke\s*(?:<[^>]*>)?\s*\(\s*[`"']([^`"']*)/g))
        if (!m[1].startsWith("plugin:")) direct.push(`${file}: ${m[1]}`);
      for (const m of text.matchAll(/\bcall(?:WithResult|Direct)\s*(?:<[^>]*>)?\s*\(/g)) direct.push(`${file}: ${m[0]}`);
    }
    expect(direct).toEqual([]);
  });
});
