import { describe, expect, it, vi } from "vitest";
import { createSettingsStore, debouncedUpdater, SETTING_COMMANDS } from "./settingsStore";
import { fakeBackend, quietLogger } from "../test/testBackend";

const SETTINGS = {
  selected_microphone: "USB Mic",
  audio_feedback: true,
  post_process_provider_id: "quillora-cloud",
  bindings: { transcribe: { id: "transcribe", current_binding: "ctrl+space" } },
};

async function loaded(table: Record<string, unknown> = {}) {
  const backend = fakeBackend({ get_app_settings: () => structuredClone(SETTINGS), ...table });
  const logger = quietLogger();
  const toast = { error: vi.fn() };
  const store = createSettingsStore({ invoke: backend.invoke, logger, toast });
  await store.getState().refreshSettings();
  backend.invoke.mockClear();
  return { store, backend, logger, toast };
}

describe("settings store loading", () => {
  it("fills missing fields and keeps the ones given", async () => {
    const { store } = await loaded();
    const s = store.getState();
    expect(s.isLoading).toBe(false);
    expect(s.settings).toMatchObject({
      selected_microphone: "USB Mic",
      always_on_microphone: false,
      selected_microphone_index: "default",
      clamshell_microphone: "Default",
      clamshell_microphone_index: "default",
      selected_output_device: "Default",
    });
  });

  it("clears loading and logs when the settings cannot be read", async () => {
    const backend = fakeBackend({});
    const logger = quietLogger();
    const store = createSettingsStore({ invoke: backend.invoke, logger });
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ isLoading: false, settings: null, defaultSettings: null });
    expect(logger.error.mock.calls.map((c) => c[0])).toEqual(
      expect.arrayContaining(["Failed to load settings:", "Failed to load default settings:", "Failed to check custom sounds:"]),
    );
  });

  it.each([
    ["ok", [{ index: "1", name: "default", is_default: false }, { index: "2", name: "Mic", is_default: false }], ["Default", "Mic"]],
    ["error", "boom", ["Default"]],
  ])("device list on %s starts with the default entry", async (_n, answer, names) => {
    const { store } = await loaded({
      get_available_microphones: () => {
        if (typeof answer === "string") throw answer;
        return answer;
      },
    });
    await store.getState().refreshAudioDevices();
    expect(store.getState().audioDevices.map((d) => d.name)).toEqual(names);
    expect(store.getState().audioDevices[0]).toEqual({ index: "default", name: "Default", is_default: true });
  });
});

describe("updateSetting", () => {
  it("holds a command for each of the 41 keys", () => {
    expect(Object.keys(SETTING_COMMANDS)).toHaveLength(41);
  });

  it.each([
    ["audio_feedback", false, "change_audio_feedback_setting", { enabled: false }],
    ["always_on_microphone", true, "update_microphone_mode", { alwaysOn: true }],
    ["selected_microphone", "Default", "set_selected_microphone", { deviceName: "default" }],
    ["selected_microphone_index", null, "set_selected_microphone", { deviceName: "default" }],
    ["clamshell_microphone", "Default", "set_clamshell_microphone", { deviceName: "default" }],
    ["selected_output_device", "Speakers", "set_selected_output_device", { deviceName: "Speakers" }],
    ["post_process_selected_prompt_id", "p1", "set_post_process_selected_prompt", { id: "p1" }],
    ["log_level", "debug", "set_log_level", { level: "debug" }],
  ])("%s calls its command with the wire argument", async (key, value, command, args) => {
    const { store, backend, toast } = await loaded({ [command]: null });
    await store.getState().updateSetting(key, value);
    expect(backend.invoke).toHaveBeenCalledWith(command, args);
    expect(store.getState().settings?.[key]).toEqual(value);
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("writes the copy before the command answers and clears the updating mark after", async () => {
    let release!: () => void;
    const { store } = await loaded({ change_audio_feedback_setting: () => new Promise<null>((r) => (release = () => r(null))) });
    const pending = store.getState().updateSetting("audio_feedback", false);
    expect(store.getState().settings?.audio_feedback).toBe(false);
    expect(store.getState().isUpdating.audio_feedback).toBe(true);
    release();
    await pending;
    expect(store.getState().isUpdating.audio_feedback).toBe(false);
  });

  it.each([
    ["a rejected command", "device busy"],
    ["a missing command", undefined],
  ])("rolls back and shows the failure toast on %s", async (_n, rejection) => {
    const table = rejection === undefined ? {} : { set_selected_microphone: () => Promise.reject(rejection) };
    const { store, toast, logger } = await loaded(table);
    await store.getState().updateSetting("selected_microphone", "Headset");
    expect(store.getState().settings?.selected_microphone).toBe("USB Mic");
    expect(toast.error).toHaveBeenCalledWith("Failed to update setting.");
    expect(logger.error.mock.calls[0][0]).toBe("Failed to update setting selected_microphone:");
    expect(store.getState().isUpdating.selected_microphone).toBe(false);
  });

  it.each([
    ["paste_delay_ms", true],
    ["bindings", false],
    ["selected_model", false],
  ])("a key without command (%s) changes only the copy", async (key, warns) => {
    const { store, backend, logger } = await loaded();
    await store.getState().updateSetting(key, 42);
    expect(store.getState().settings?.[key]).toBe(42);
    expect(backend.invoke).not.toHaveBeenCalled();
    expect(logger.warn).toHaveBeenCalledTimes(warns ? 1 : 0);
    if (warns) expect(logger.warn).toHaveBeenCalledWith(`No handler for setting: ${key}`);
  });

  it("resets a key to its default only when the defaults hold it", async () => {
    const { store, backend } = await loaded({ get_default_settings: { audio_feedback: false }, change_audio_feedback_setting: null });
    await store.getState().resetSetting("audio_feedback");
    expect(backend.calls("change_audio_feedback_setting")).toEqual([]);
    await store.getState().initialize();
    await store.getState().resetSetting("audio_feedback");
    await store.getState().resetSetting("debug_mode");
    expect(backend.calls("change_audio_feedback_setting")).toEqual([{ enabled: false }]);
    expect(backend.calls("change_debug_mode_setting")).toEqual([]);
  });

  it("debounced updates send only the last value after 200 ms of quiet", async () => {
    vi.useFakeTimers();
    try {
      const update = vi.fn();
      const change = debouncedUpdater(update, "audio_feedback_volume");
      change(0.1);
      vi.advanceTimersByTime(150);
      change(0.4);
      vi.advanceTimersByTime(199);
      expect(update).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(update).toHaveBeenCalledExactlyOnceWith("audio_feedback_volume", 0.4);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("bindings", () => {
  it.each([
    ["a refused binding", async () => ({ success: false, binding: null, error: "Shortcut taken" }), "Shortcut taken"],
    ["an error envelope", () => Promise.reject("bad shortcut"), "bad shortcut"],
    ["a refusal without text", async () => ({ success: false, binding: null, error: null }), "Failed to update binding"],
  ])("%s throws its text and restores the old shortcut", async (_n, answer, text) => {
    const { store, logger } = await loaded({ change_binding: answer });
    await expect(store.getState().updateBinding("transcribe", "alt+d")).rejects.toThrow(text);
    expect(store.getState().settings?.bindings?.transcribe.current_binding).toBe("ctrl+space");
    expect(logger.error.mock.calls[0][0]).toBe("Failed to update binding transcribe:");
  });

  it("keeps the new shortcut on success", async () => {
    const { store, backend } = await loaded({ change_binding: { success: true, binding: null, error: null } });
    await store.getState().updateBinding("transcribe", "alt+d");
    expect(backend.calls("change_binding")).toEqual([{ id: "transcribe", binding: "alt+d" }]);
    expect(store.getState().settings?.bindings?.transcribe.current_binding).toBe("alt+d");
  });
});

describe("post-processing", () => {
  it("restores the provider and its options when the switch fails", async () => {
    const { store } = await loaded({ fetch_post_process_models: ["m1", "m2"] });
    await store.getState().fetchPostProcessModels("other");
    await store.getState().setPostProcessProvider("other");
    expect(store.getState().settings?.post_process_provider_id).toBe("quillora-cloud");
    expect(store.getState().postProcessModelOptions.other).toEqual(["m1", "m2"]);
  });

  it("a new base URL clears the chosen model; a failed save stops there", async () => {
    const { store, backend, logger } = await loaded({
      change_post_process_base_url_setting: null,
      change_post_process_model_setting: null,
    });
    await store.getState().updatePostProcessBaseUrl("p", "http://127.0.0.1:1");
    expect(backend.calls("change_post_process_model_setting")).toEqual([{ providerId: "p", model: "" }]);
    backend.handlers.change_post_process_base_url_setting = () => Promise.reject("disk full");
    await store.getState().updatePostProcessBaseUrl("p", "http://127.0.0.1:2");
    expect(backend.calls("change_post_process_model_setting")).toHaveLength(1);
    expect(logger.error).toHaveBeenCalledWith("Failed to persist base URL:", "disk full");
  });

  it("a failed model fetch answers an empty list", async () => {
    const { store, logger } = await loaded();
    expect(await store.getState().fetchPostProcessModels("p")).toEqual([]);
    expect(logger.error.mock.calls[0][0]).toBe("Failed to fetch models:");
  });
});
