import { createStore, type StoreApi } from "zustand/vanilla";
import { t as pageT } from "../i18n";
import { useStore } from "zustand";
import { invoke as bridgeInvoke } from "../lib/bridge";
import { createCommands, type Commands, type AppSettings as SettingsPayload } from "../lib/bindings";
import type { InvokeFn, Result } from "../lib/commands";
import { toast as pageToast } from "../lib/toasts";

// The backend's settings answer as the store keeps it: each field it may hold by the
// generated type, any other a page may have set locally, and the shortcuts as far as they
// are known.
export type AppSettings = Record<string, unknown> & Partial<Omit<SettingsPayload, "bindings">> & {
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

const defaultOrNull = (v: unknown) => (v === "Default" || v === null || v === undefined ? "default" : v) as string;
const defaultOnly = (v: unknown) => (v === "Default" ? "default" : v) as string;

// Sends one settings key's new value through its command. The value comes from a page
// control and reaches the command as it is (the backend checks it).
export type SettingCommand = (client: Commands, value: unknown) => Promise<Result<unknown, string>>;

type Value<K extends keyof Commands> = Parameters<Commands[K]>[0];
// The command behind a key whose value is the command's one argument.
const plain =
  <K extends keyof Commands>(name: K): SettingCommand =>
  (client, value) =>
    (client[name] as (v: Value<K>) => Promise<Result<unknown, string>>)(value as Value<K>);

// The command behind each settings key the pages change.
export const SETTING_COMMANDS: Readonly<Record<string, SettingCommand>> = {
  always_on_microphone: plain("updateMicrophoneMode"),
  audio_feedback: plain("changeAudioFeedbackSetting"),
  audio_feedback_volume: plain("changeAudioFeedbackVolumeSetting"),
  sound_theme: plain("changeSoundThemeSetting"),
  start_hidden: plain("changeStartHiddenSetting"),
  autostart_enabled: plain("changeAutostartSetting"),
  update_checks_enabled: plain("changeUpdateChecksSetting"),
  push_to_talk: plain("changePttSetting"),
  recording_mode: plain("changeRecordingMode"),
  selected_microphone: (c, v) => c.setSelectedMicrophone(defaultOrNull(v)),
  selected_microphone_index: (c, v) => c.setSelectedMicrophone(defaultOrNull(v)),
  clamshell_microphone: (c, v) => c.setClamshellMicrophone(defaultOnly(v)),
  clamshell_microphone_index: (c, v) => c.setClamshellMicrophone(defaultOrNull(v)),
  selected_output_device: (c, v) => c.setSelectedOutputDevice(defaultOrNull(v)),
  recording_retention_period: plain("updateRecordingRetentionPeriod"),
  translate_to_english: plain("changeTranslateToEnglishSetting"),
  selected_language: plain("changeSelectedLanguageSetting"),
  overlay_position: plain("changeOverlayPositionSetting"),
  debug_mode: plain("changeDebugModeSetting"),
  custom_words: plain("updateCustomWords"),
  adaptive_vocabulary_enabled: plain("changeAdaptiveVocabularyEnabledSetting"),
  adaptive_voice_profile_enabled: plain("changeAdaptiveVoiceProfileEnabledSetting"),
  word_correction_threshold: plain("changeWordCorrectionThresholdSetting"),
  paste_method: plain("changePasteMethodSetting"),
  typing_tool: plain("changeTypingToolSetting"),
  external_script_path: plain("changeExternalScriptPathSetting"),
  clipboard_handling: plain("changeClipboardHandlingSetting"),
  auto_submit: plain("changeAutoSubmitSetting"),
  auto_submit_key: plain("changeAutoSubmitKeySetting"),
  post_process_enabled: plain("changePostProcessEnabledSetting"),
  transcription_engine_mode: plain("changeTranscriptionEngineModeSetting"),
  groq_transcription_model: plain("changeGroqTranscriptionModelSetting"),
  post_process_selected_prompt_id: plain("setPostProcessSelectedPrompt"),
  mute_while_recording: plain("changeMuteWhileRecordingSetting"),
  append_trailing_space: plain("changeAppendTrailingSpaceSetting"),
  log_level: plain("setLogLevel"),
  app_language: plain("changeAppLanguageSetting"),
  experimental_enabled: plain("changeExperimentalEnabledSetting"),
  show_tray_icon: plain("changeShowTrayIconSetting"),
  wake_word_enabled: plain("changeWakeWordEnabledSetting"),
  save_audio_recordings: plain("changeSaveAudioRecordingsSetting"),
};

// The notice of a setting the backend refused, in the page's language.
export const UPDATE_FAILED_KEY = "settings.page.updateFailed";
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
  const api = createCommands(deps.invoke ?? bridgeInvoke);
  const logger = deps.logger ?? console;
  const toaster = deps.toast ?? pageToast;

  return createStore<SettingsState>((set, get) => {
    const mark = (key: string, on: boolean) => set((s) => ({ isUpdating: { ...s.isUpdating, [key]: on } }));
    const writeCopy = (key: string, value: unknown) =>
      set((s) => (s.settings ? { settings: { ...s.settings, [key]: value } } : {}));
    const clearOptions = (providerId: string) =>
      set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: [] } }));

    const postProcessField = async (field: string, send: () => Promise<Result<unknown, string>>, providerId: string) => {
      const key = `post_process_${field.replace(/ /g, "_")}:${providerId}`;
      mark(key, true);
      try {
        const result = await send();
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
          api
            .getDefaultSettings()
            .then((r) => {
              if (r.status === "ok") set({ defaultSettings: r.data as AppSettings });
              else logger.error("Failed to load default settings:", r.error);
            })
            .catch((e) => logger.error("Failed to load default settings:", e)),
          get().refreshSettings(),
          api
            .checkCustomSounds()
            .then((r) => set({ customSounds: r }))
            .catch((e) => logger.error("Failed to check custom sounds:", e)),
        ]);
      },

      async refreshSettings() {
        try {
          const result = await api.getAppSettings();
          if (result.status === "ok") {
            const data = result.data as AppSettings;
            set({ settings: { ...data, ...fill(data) }, isLoading: false });
          } else {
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
          const r = await api.getAvailableMicrophones();
          if (r.status === "error") throw r.error;
          set({ audioDevices: withDevices(r.data) });
        } catch (error) {
          logger.error("Failed to load audio devices:", error);
          set({ audioDevices: [DEFAULT_DEVICE] });
        }
      },

      async refreshOutputDevices() {
        try {
          const r = await api.getAvailableOutputDevices();
          if (r.status === "error") throw r.error;
          set({ outputDevices: withDevices(r.data) });
        } catch (error) {
          logger.error("Failed to load output devices:", error);
          set({ outputDevices: [DEFAULT_DEVICE] });
        }
      },

      async updateSetting(key, value) {
        const send = SETTING_COMMANDS[key];
        const previous = get().settings?.[key];
        if (!send) {
          if (key !== "bindings" && key !== "selected_model") logger.warn(`No handler for setting: ${key}`);
          writeCopy(key, value);
          return;
        }
        mark(key, true);
        writeCopy(key, value);
        try {
          const result = await send(api, value);
          if (result.status === "error") throw result.error;
        } catch (error) {
          logger.error(`Failed to update setting ${key}:`, error);
          writeCopy(key, previous);
          toaster.error(pageT(UPDATE_FAILED_KEY));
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
          const result = await api.changeBinding(id, binding);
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
          const result = await api.resetBinding(id);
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
          const result = await api.setPostProcessProvider(providerId);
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
          const saved = await api.changePostProcessBaseUrlSetting(providerId, baseUrl);
          if (saved.status === "error") {
            logger.error("Failed to persist base URL:", saved.error);
            return;
          }
          const cleared = await api.changePostProcessModelSetting(providerId, "");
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
        await postProcessField("api key", () => api.changePostProcessApiKeySetting(providerId, apiKey), providerId);
      },

      async updatePostProcessModel(providerId, model) {
        await postProcessField("model", () => api.changePostProcessModelSetting(providerId, model), providerId);
      },

      async fetchPostProcessModels(providerId) {
        const key = `post_process_models_fetch:${providerId}`;
        mark(key, true);
        try {
          const result = await api.fetchPostProcessModels(providerId);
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
