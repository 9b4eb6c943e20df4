import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBackend, PageHost } from "../../../test/page";

vi.setConfig({ testTimeout: 30_000 });

const MODEL = "parakeet-tdt-0.6b-v3-multilingual";
const FOLDER = "/home/user/.local/share/com.quillora.desktop/models/parakeet-tdt-0.6b-v3-int8";

let page: PageHost;
let backend: ReturnType<typeof installBackend>;
let installed: boolean;

beforeEach(() => {
  vi.resetModules();
  installed = false;
  backend = installBackend({
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    get_available_microphones: [],
    get_dictionary: [],
    get_available_models: () => [{ id: MODEL, name: "Quillora Native", is_directory: true, is_downloaded: installed }],
    get_current_model: "",
    has_any_models_available: () => installed,
    get_speech_model_folder: FOLDER,
    open_speech_model_folder: null,
    set_active_model: null,
    get_startup_warmup_status: { phase: "idle", reason: "model_not_downloaded", can_record: false },
  });
  page = new PageHost();
});

afterEach(() => {
  page.unmount();
  delete window.__QUILLORA__;
});

const settle = async () => {
  for (let i = 0; i < 8; i++) await act(async () => void (await Promise.resolve()));
};

// The home page in `language` for a user of `engine`, with the model in place or not.
async function home(language: string, engine = "local") {
  backend.handlers.get_app_settings = { transcription_engine_mode: engine, app_language: language, selected_model: "", bindings: {} };
  const i18n = await import("../../../i18n");
  await i18n.changeAppLanguage(language);
  const { settingsStore } = await import("../../../stores/settingsStore");
  const { modelStore } = await import("../../../stores/modelStore");
  await settingsStore().getState().initialize();
  if (engine === "local") await modelStore().getState().initialize();
  const { default: DictationSettings } = await import("../DictationSettings");
  await page.render(<DictationSettings />);
  await settle();
  return () => page.byTestId("model-missing-banner");
}

const TEXTS = {
  en: {
    title: "No speech model installed",
    open: "Open folder",
    openFailed: "The folder could not be opened. Open it from your file manager.",
  },
  fr: {
    title: "Aucun modèle vocal installé",
    open: "Ouvrir le dossier",
    openFailed: "Le dossier n'a pas pu être ouvert. Ouvrez-le depuis votre gestionnaire de fichiers.",
  },
} as const;

describe("the home without a speech model", () => {
  it.each(["en", "fr"] as const)("in %s, keeps a notice with the model's folder and a button that opens it", async (language) => {
    const banner = await home(language);
    expect(banner()).not.toBeNull();
    expect(banner()!.querySelector("strong")!.textContent).toBe(TEXTS[language].title);
    expect(page.byTestId("model-folder-path").textContent).toBe(FOLDER);
    const button = page.byTestId("model-folder-open");
    expect(button.textContent).toBe(TEXTS[language].open);
    await page.click(button);
    await settle();
    expect(backend.calls("open_speech_model_folder")).toHaveLength(1);
    expect(banner()!.querySelector('[role="alert"]')).toBeNull();

    // A folder that cannot be opened is said in the page's language, not the program's.
    backend.handlers.open_speech_model_folder = () => {
      throw "Failed to open the speech model folder: no file manager";
    };
    await page.click(button);
    await settle();
    expect(banner()!.querySelector('[role="alert"]')!.textContent).toBe(TEXTS[language].openFailed);
    // Still there: it goes only once the model is found.
    expect(banner()).not.toBeNull();
  });

  it("goes once the model is found, which then becomes the active one", async () => {
    const banner = await home("en");
    expect(banner()).not.toBeNull();
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(banner()).not.toBeNull();
    expect(backend.calls("set_active_model")).toEqual([]);

    installed = true;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(banner()).toBeNull();
    expect(backend.calls("set_active_model")).toEqual([{ modelId: MODEL }]);
  });

  // A folder in place whose encoder is a named pipe: not "no model", but the file and why.
  it.each([
    ["en", "The speech model's files cannot be used", "The speech model cannot be loaded: encoder-model.int8.onnx is not a regular file."],
    ["fr", "Les fichiers du modèle vocal sont inutilisables", "Le modèle vocal ne peut pas être chargé\u202f: encoder-model.int8.onnx n'est pas un fichier ordinaire."],
  ] as const)("in %s, names the file that cannot be used in a folder in place", async (language, title, reason) => {
    backend.handlers.get_startup_warmup_status = {
      phase: "idle",
      reason: "model_error",
      can_record: false,
      blocking_reason: "MODEL_UNUSABLE",
      detail: "encoder-model.int8.onnx is not a regular file",
    };
    const banner = await home(language);
    expect(banner()!.querySelector("strong")!.textContent).toBe(title);
    expect(page.byTestId("model-unusable").textContent).toBe(reason);
    expect(page.byTestId("model-folder-path").textContent).toBe(FOLDER);
  });

  it.each([
    ["the model is in place", "local", true],
    ["the cloud engine is chosen", "groq_cloud", false],
  ])("shows no notice when %s", async (_, engine, present) => {
    installed = present;
    const banner = await home("en", engine);
    expect(banner()).toBeNull();
    expect(backend.calls("get_speech_model_folder")).toEqual([]);
  });
});
