import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke as bridgeInvoke } from "../lib/bridge";
import { callWithResult, type InvokeFn } from "../lib/commands";
import { toast as pageToast } from "../lib/toasts";

export type AppSettings = Record<string, unknown> & {
  bindings?: Record<string, { id?: string; current_binding?: string; [k: string]: unknown }>;
};

export interface AudioDevice {
  index: string;
  name: string;
  is_default: boolean;
}

export const DEFAULT_DEVICE: AudioDevice = { index: "default", name: "Default", is_default: true };

const FILLED_DEFAULTS: Record<string, unknown> = {
  always_on_microphone: false,
  selected_microphone: "Default",
  selected_microphone_index: "default",
  clamshell_microphone: "Default",
  clamshell_microphone_index: "default",
  selected_output_device: "Default",
};

const defaultOrNull = (v: unknown) => (v === "Default" || v === null || v === undefined ? "default" : v);
const defaultOnly = (v: unknown) => (v === "Default" ? "default" : v);

interface SettingCommand {
  command: string;
  arg: string;
  convert?: (value: unknown) => unknown;
}

const cmd = (command: string, arg: string, convert?: (value: unknown) => unknown): SettingCommand => ({ command, arg, convert });

// The command behind each settings key the pages change.
export const SETTING_COMMANDS: Readonly<Record<string, SettingCommand>> = {
  always_on_microphone: cmd("update_microphone_mode", "alwaysOn"),
  audio_feedback: cmd("change_audio_feedback_setting", "enabled"),
  audio_feedback_volume: cmd("change_audio_feedback_volume_setting", "volume"),
  sound_theme: cmd("change_sound_theme_setting", "theme"),
  start_hidden: cmd("change_start_hidden_setting", "enabled"),
  autostart_enabled: cmd("change_autostart_setting", "enabled"),
  update_checks_enabled: cmd("change_update_checks_setting", "enabled"),
  push_to_talk: cmd("change_ptt_setting", "enabled"),
  recording_mode: cmd("change_recording_mode", "mode"),
  selected_microphone: cmd("set_selected_microphone", "deviceName", defaultOrNull),
  selected_microphone_index: cmd("set_selected_microphone", "deviceName", defaultOrNull),
  clamshell_microphone: cmd("set_clamshell_microphone", "deviceName", defaultOnly),
  clamshell_microphone_index: cmd("set_clamshell_microphone", "deviceName", defaultOrNull),
  selected_output_device: cmd("set_selected_output_device", "deviceName", defaultOrNull),
  recording_retention_period: cmd("update_recording_retention_period", "period"),
  translate_to_english: cmd("change_translate_to_english_setting", "enabled"),
  selected_language: cmd("change_selected_language_setting", "language"),
  overlay_position: cmd("change_overlay_position_setting", "position"),
  debug_mode: cmd("change_debug_mode_setting", "enabled"),
  custom_words: cmd("update_custom_words", "words"),
  adaptive_vocabulary_enabled: cmd("change_adaptive_vocabulary_enabled_setting", "enabled"),
  adaptive_voice_profile_enabled: cmd("change_adaptive_voice_profile_enabled_setting", "enabled"),
  word_correction_threshold: cmd("change_word_correction_threshold_setting", "threshold"),
  paste_method: cmd("change_paste_method_setting", "method"),
  typing_tool: cmd("change_typing_tool_setting", "tool"),
  external_script_path: cmd("change_external_script_path_setting", "path"),
  clipboard_handling: cmd("change_clipboard_handling_setting", "handling"),
  auto_submit: cmd("change_auto_submit_setting", "enabled"),
  auto_submit_key: cmd("change_auto_submit_key_setting", "key"),
  post_process_enabled: cmd("change_post_process_enabled_setting", "enabled"),
  transcription_engine_mode: cmd("change_transcription_engine_mode_setting", "mode"),
  groq_transcription_model: cmd("change_groq_transcription_model_setting", "model"),
  post_process_selected_prompt_id: cmd("set_post_process_selected_prompt", "id"),
  mute_while_recording: cmd("change_mute_while_recording_setting", "enabled"),
  append_trailing_space: cmd("change_append_trailing_space_setting", "enabled"),
  log_level: cmd("set_log_level", "level"),
  app_language: cmd("change_app_language_setting", "language"),
  experimental_enabled: cmd("change_experimental_enabled_setting", "enabled"),
  show_tray_icon: cmd("change_show_tray_icon_setting", "enabled"),
  wake_word_enabled: cmd("change_wake_word_enabled_setting", "enabled"),
  save_audio_recordings: cmd("change_save_audio_recordings_setting", "enabled"),
};

export const UPDATE_FAILED_TEXT = "Failed to update setting.";
export const DEBOUNCE_MS = 200;

export interface SettingsState {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: { start: boolean; stop: boolean };
  postProcessModelOptions: Record<string, string[]>;

  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  updateSetting(key: string, value: unknown): Promise<void>;
  resetSetting(key: string): Promise<void>;
  updateBinding(id: string, binding: string): Promise<void>;
  resetBinding(id: string): Promise<void>;
  setPostProcessProvider(providerId: string): Promise<void>;
  updatePostProcessBaseUrl(providerId: string, baseUrl: string): Promise<void>;
  updatePostProcessApiKey(providerId: string, apiKey: string): Promise<void>;
  updatePostProcessModel(providerId: string, model: string): Promise<void>;
  fetchPostProcessModels(providerId: string): Promise<string[]>;
}

export interface SettingsStoreDeps {
  invoke?: InvokeFn;
  logger?: Pick<Console, "error" | "warn">;
  toast?: { error: (title: string) => unknown };
}

function withDevices(list: unknown): AudioDevice[] {
  const devices = Array.isArray(list) ? (list as AudioDevice[]) : [];
  return [DEFAULT_DEVICE, ...devices.filter((d) => d && d.name !== "Default" && d.name !== "default")];
}

export function createSettingsStore(deps: SettingsStoreDeps = {}): StoreApi<SettingsState> {
  const call = deps.invoke ?? bridgeInvoke;
  const logger = deps.logger ?? console;
  const toaster = deps.toast ?? pageToast;
  const run = <T>(command: string, args: Record<string, unknown> = {}) => callWithResult<T>(command, args, call);

  return createStore<SettingsState>((set, get) => {
    const mark = (key: string, on: boolean) => set((s) => ({ isUpdating: { ...s.isUpdating, [key]: on } }));
    const writeCopy = (key: string, value: unknown) =>
      set((s) => (s.settings ? { settings: { ...s.settings, [key]: value } } : {}));
    const clearOptions = (providerId: string) =>
      set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: [] } }));

    const postProcessField = async (field: string, command: string, args: Record<string, unknown>, providerId: string) => {
      const key = `post_process_${field.replace(/ /g, "_")}:${providerId}`;
      mark(key, true);
      try {
        const result = await run(command, args);
        if (result.status === "error") throw result.error;
        await get().refreshSettings();
      } catch (error) {
        logger.error(`Failed to update post-process ${field}:`, error);
      } finally {
        mark(key, false);
      }
    };

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [DEFAULT_DEVICE],
      outputDevices: [DEFAULT_DEVICE],
      customSounds: { start: false, stop: false },
      postProcessModelOptions: {},

      async initialize() {
        await Promise.all([
          run<AppSettings>("get_default_settings")
            .then((r) => {
              if (r.status === "ok") set({ defaultSettings: r.data });
              else logger.error("Failed to load default settings:", r.error);
            })
            .catch((e) => logger.error("Failed to load default settings:", e)),
          get().refreshSettings(),
          call("check_custom_sounds", {})
            .then((r) => set({ customSounds: r as { start: boolean; stop: boolean } }))
            .catch((e) => logger.error("Failed to check custom sounds:", e)),
        ]);
      },

      async refreshSettings() {
        try {
          const result = await run<AppSettings>("get_app_settings");
          if (result.status === "ok") set({ settings: { ...result.data, ...fill(result.data) }, isLoading: false });
          else {
            logger.error("Failed to load settings:", result.error);
            set({ isLoading: false });
          }
        } catch (error) {
          logger.error("Failed to load settings:", error);
          set({ isLoading: false });
        }
      },

      async refreshAudioDevices() {
        try {
          const r = await run<AudioDevice[]>("get_available_microphones");
          if (r.status === "error") throw r.error;
          set({ audioDevices: withDevices(r.data) });
        } catch (error) {
          logger.error("Failed to load audio devices:", error);
          set({ audioDevices: [DEFAULT_DEVICE] });
        }
      },

      async refreshOutputDevices() {
        try {
          const r = await run<AudioDevice[]>("get_available_output_devices");
          if (r.status === "error") throw r.error;
          set({ outputDevices: withDevices(r.data) });
        } catch (error) {
          logger.error("Failed to load output devices:", error);
          set({ outputDevices: [DEFAULT_DEVICE] });
        }
      },

      async updateSetting(key, value) {
        const entry = SETTING_COMMANDS[key];
        const previous = get().settings?.[key];
        if (!entry) {
          if (key !== "bindings" && key !== "selected_model") logger.warn(`No handler for setting: ${key}`);
          writeCopy(key, value);
          return;
        }
        mark(key, true);
        writeCopy(key, value);
        try {
          const arg = entry.convert ? entry.convert(value) : value;
          const result = await run(entry.command, { [entry.arg]: arg });
          if (result.status === "error") throw result.error;
        } catch (error) {
          logger.error(`Failed to update setting ${key}:`, error);
          writeCopy(key, previous);
          toaster.error(UPDATE_FAILED_TEXT);
        } finally {
          mark(key, false);
        }
      },

      async resetSetting(key) {
        const defaults = get().defaultSettings;
        if (defaults && key in defaults) await get().updateSetting(key, defaults[key]);
      },

      async updateBinding(id, binding) {
        const markKey = `binding_${id}`;
        const writeBinding = (shortcut: string) =>
          set((s) => {
            if (!s.settings) return {};
            const bindings = { ...(s.settings.bindings ?? {}) };
            bindings[id] = { ...(bindings[id] ?? { id }), current_binding: shortcut };
            return { settings: { ...s.settings, bindings } };
          });
        const previous = get().settings?.bindings?.[id]?.current_binding;
        mark(markKey, true);
        writeBinding(binding);
        try {
          const result = await run<{ success: boolean; error?: string | null }>("change_binding", { id, binding });
          if (result.status === "error") throw new Error(String(result.error || "Failed to update binding"));
          if (!result.data?.success) throw new Error(result.data?.error || "Failed to update binding");
        } catch (error) {
          logger.error(`Failed to update binding ${id}:`, error);
          if (previous !== undefined) writeBinding(previous);
          throw error;
        } finally {
          mark(markKey, false);
        }
      },

      async resetBinding(id) {
        const markKey = `binding_${id}`;
        mark(markKey, true);
        try {
          const result = await run("reset_binding", { id });
          if (result.status === "error") throw result.error;
          await get().refreshSettings();
        } catch (error) {
          logger.error(`Failed to reset binding ${id}:`, error);
        } finally {
          mark(markKey, false);
        }
      },

      async setPostProcessProvider(providerId) {
        const previousId = get().settings?.post_process_provider_id;
        const previousOptions = get().postProcessModelOptions[providerId];
        mark("post_process_provider_id", true);
        writeCopy("post_process_provider_id", providerId);
        clearOptions(providerId);
        try {
          const result = await run("set_post_process_provider", { providerId });
          if (result.status === "error") throw result.error;
          await get().refreshSettings();
        } catch (error) {
          logger.error("Failed to set post-process provider:", error);
          writeCopy("post_process_provider_id", previousId);
          set((s) => {
            const options = { ...s.postProcessModelOptions };
            if (previousOptions === undefined) delete options[providerId];
            else options[providerId] = previousOptions;
            return { postProcessModelOptions: options };
          });
        } finally {
          mark("post_process_provider_id", false);
        }
      },

      async updatePostProcessBaseUrl(providerId, baseUrl) {
        const key = `post_process_base_url:${providerId}`;
        mark(key, true);
        try {
          const saved = await run("change_post_process_base_url_setting", { providerId, baseUrl });
          if (saved.status === "error") {
            logger.error("Failed to persist base URL:", saved.error);
            return;
          }
          const cleared = await run("change_post_process_model_setting", { providerId, model: "" });
          if (cleared.status === "error") {
            logger.error("Failed to reset model setting:", cleared.error);
            return;
          }
          clearOptions(providerId);
          await get().refreshSettings();
        } catch (error) {
          logger.error("Failed to update post-process base url:", error);
        } finally {
          mark(key, false);
        }
      },

      async updatePostProcessApiKey(providerId, apiKey) {
        clearOptions(providerId);
        await postProcessField("api key", "change_post_process_api_key_setting", { providerId, apiKey }, providerId);
      },

      async updatePostProcessModel(providerId, model) {
        await postProcessField("model", "change_post_process_model_setting", { providerId, model }, providerId);
      },

      async fetchPostProcessModels(providerId) {
        const key = `post_process_models_fetch:${providerId}`;
        mark(key, true);
        try {
          const result = await run<string[]>("fetch_post_process_models", { providerId });
          if (result.status === "ok") {
            const list = Array.isArray(result.data) ? result.data : [];
            set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: list } }));
            return list;
          }
          logger.error("Failed to fetch models:", result.error);
        } catch (error) {
          logger.error("Failed to fetch models:", error);
        } finally {
          mark(key, false);
        }
        return [];
      },
    };
  });
}

function fill(data: AppSettings): Record<string, unknown> {
  const filled: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(FILLED_DEFAULTS)) if (data?.[key] === undefined) filled[key] = value;
  return filled;
}

// A debounced updater for controls that change continuously: the last value wins.
export function debouncedUpdater(update: (key: string, value: unknown) => unknown, key: string, ms = DEBOUNCE_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (value: unknown) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      void update(key, value);
    }, ms);
  };
}

let pageStore: StoreApi<SettingsState> | undefined;

// The page's settings store, created (and initialised) on first use.
export function settingsStore(): StoreApi<SettingsState> {
  if (!pageStore) {
    pageStore = createSettingsStore();
    void pageStore.getState().initialize();
  }
  return pageStore;
}

export function useSettingsStore<T>(selector: (s: SettingsState) => T): T {
  return useStore(settingsStore(), selector);
}
