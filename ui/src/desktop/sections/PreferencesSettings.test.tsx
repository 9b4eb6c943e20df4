import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBackend, PageHost } from "../../test/page";
import { unnamedControls } from "../../test/a11y";

// The first render of a test loads the section's modules, which a loaded machine takes its time over.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const settings = {
  app_language: "en",
  autostart_enabled: false,
  start_hidden: false,
  overlay_position: "bottom",
  selected_language: "en",
  custom_words: ["Figma"],
  post_process_enabled: false,
  post_process_provider_id: "quillora-cloud",
  transcription_engine_mode: "groq_cloud",
  debug_mode: false,
  bindings: {},
};

describe("settings page", () => {
  let page: PageHost;
  let backend: ReturnType<typeof installBackend>;
  let confirmAnswer = true;
  let models: Record<string, unknown>[] = [];
  let current = "";
  const confirm = vi.fn((_text: string) => confirmAnswer);
  const toast = { error: vi.fn() };

  beforeEach(async () => {
    vi.resetModules();
    confirmAnswer = true;
    models = [{ id: "parakeet-tdt-0.6b-v3-multilingual", name: "Parakeet V3", size_mb: 478, url: "https://a/m.tar.gz", expected_sha256: "ab".repeat(32) }];
    current = "";
    confirm.mockClear();
    toast.error.mockClear();
    backend = installBackend({
      get_app_settings: () => structuredClone(settings),
      get_default_settings: { ...settings, selected_language: "auto" },
      check_custom_sounds: { start: false, stop: false },
      change_autostart_setting: null,
      change_start_hidden_setting: null,
      change_overlay_position_setting: null,
      change_selected_language_setting: null,
      change_app_language_setting: null,
      update_custom_words: null,
      reset_all_settings: () => settings,
      get_available_models: () => models,
      get_current_model: () => current,
      has_any_models_available: false,
      change_transcription_engine_mode_setting: null,
      download_model: null,
      set_active_model: (args: { modelId: string }) => {
        current = args.modelId;
        return null;
      },
      delete_model: () => {
        current = "";
        return null;
      },
    });
    const { PreferencesPage } = await import("./PreferencesSettings");
    const { i18n } = await import("../../i18n");
    const { I18nextProvider } = await import("react-i18next");
    const { createElement } = await import("react");
    page = new PageHost();
    await page.render(createElement(I18nextProvider, { i18n }, createElement(PreferencesPage, { deps: { confirm, toast } })));
  });

  afterEach(() => page.unmount());

  const q = (id: string) => page.byTestId(id);
  const click = (id: string) => act(async () => q(id).click());
  const names = () => backend.invoke.mock.calls.map((c) => c[0]).filter((n) => n.startsWith("change_") || n.startsWith("update_") || n === "reset_all_settings");
  const type = async (el: HTMLInputElement, text: string) => {
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const enter = (el: HTMLElement) => act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));

  it("names every control for assistive technology, the open language list and engine panel included", async () => {
    await click("language-picker");
    await click("local-engine-toggle");
    expect(unnamedControls(page.host)).toEqual([]);
  });

  it("turns launch at startup on and off through both settings, in that order", async () => {
    await click("launch-at-startup");
    await click("launch-at-startup");
    expect(names()).toEqual(["change_autostart_setting", "change_start_hidden_setting", "change_autostart_setting", "change_start_hidden_setting"]);
    expect(backend.calls("change_autostart_setting")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(backend.calls("change_start_hidden_setting")).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it("adds a cleaned custom word, refuses a duplicate with its toast and removes a chip", async () => {
    const input = q("custom-word-input") as HTMLInputElement;
    await type(input, " <b> ");
    await enter(input);
    expect(backend.calls("update_custom_words")).toEqual([{ words: ["Figma", "b"] }]);
    expect(input.value).toBe("");
    expect(q("custom-word-count").textContent).toBe("2");

    await type(input, "Figma");
    await click("custom-word-add");
    expect(toast.error).toHaveBeenCalledWith('"Figma" already exists');
    expect(backend.calls("update_custom_words")).toHaveLength(1);

    await type(input, "two words");
    expect((q("custom-word-add") as HTMLButtonElement).disabled).toBe(true);

    await act(async () => page.byTestId("custom-word-chip").click());
    expect(backend.calls("update_custom_words").at(-1)).toEqual({ words: ["b"] });
  });

  it("picks French by typing fr and Enter in the language search, and resets to the default", async () => {
    await click("language-picker");
    await type(q("language-search") as HTMLInputElement, "fr");
    await enter(q("language-search"));
    expect(backend.calls("change_selected_language_setting")).toEqual([{ language: "fr" }]);
    expect(q("language-picker").textContent).toBe("French");
    expect(q("language-search")).toBeNull();
    await click("language-reset");
    expect(backend.calls("change_selected_language_setting").at(-1)).toEqual({ language: "auto" });
  });

  it("switches the overlay between bottom and none", async () => {
    await click("recording-overlay-switch");
    await click("recording-overlay-switch");
    expect(backend.calls("change_overlay_position_setting")).toEqual([{ position: "none" }, { position: "bottom" }]);
  });

  it.each([
    [true, ["reset_all_settings"]],
    [false, []],
  ])("resets only after the confirmation (answer %s)", async (answer, want) => {
    confirmAnswer = answer;
    await click("reset-settings");
    expect(confirm).toHaveBeenCalledWith("Reset all settings to default values?");
    expect(names()).toEqual(want);
  });

  it("switches the page to French at once", async () => {
    const select = q("app-language") as HTMLSelectElement;
    await act(async () => {
      select.value = "fr";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    // The setting follows the switch, which loads the French table first: a module that a
    // loaded machine takes its time over.
    await vi.waitFor(() => expect(backend.calls("change_app_language_setting")).toEqual([{ language: "fr" }]), { timeout: 20_000 });
    await act(async () => {});
    expect((q("custom-word-add") as HTMLElement).textContent).toBe("Ajouter");
    const { changeAppLanguage } = await import("../../i18n");
    await changeAppLanguage("en");
  });

  it("downloads the local model from the engine panel, shows its progress, then uninstalls it after confirming", async () => {
    await click("local-engine-toggle");
    await click("engine-local");
    expect(backend.calls("change_transcription_engine_mode_setting")).toEqual([{ mode: "local" }]);
    await vi.waitFor(() => expect(q("engine-local-status").textContent).toBe("Local model not installed yet"));
    await click("engine-download");
    expect(backend.calls("download_model")).toEqual([{ modelId: "parakeet-tdt-0.6b-v3-multilingual" }]);
    await act(async () =>
      backend.emit("model-download-progress", {
        model_id: "parakeet-tdt-0.6b-v3-multilingual",
        downloaded: 100 * 1048576,
        total: 500 * 1048576,
        percentage: 20,
      }),
    );
    expect(q("engine-progress").textContent).toBe("20%");
    expect(q("engine-local-status").textContent).toBe("Preparing local model... 100 MB / 500 MB");

    current = "parakeet-tdt-0.6b-v3-multilingual";
    await act(async () => backend.emit("model-download-complete", current));
    await vi.waitFor(() => expect(q("engine-local-status").textContent).toBe("Parakeet V3 - 478 MB"));
    await click("engine-uninstall");
    expect(backend.calls("delete_model")).toEqual([]);
    await click("engine-confirm");
    expect(backend.calls("delete_model")).toEqual([{ modelId: "parakeet-tdt-0.6b-v3-multilingual" }]);
    await vi.waitFor(() => expect(q("engine-download")).not.toBeNull());
  });

  it("without an account service, says the local engine is how this build dictates, not a fallback to open for support", async () => {
    expect(q("local-engine-description").textContent).toBe("How this build dictates: the speech model on this computer, with nothing sent elsewhere.");
    await click("local-engine-toggle");
    expect(q("engine-panel").textContent).not.toMatch(/only for privacy|offline\/private fallback|Only open this/);
  });

  it("in a build that cannot download, says how to install by hand and takes the model once it is in place", async () => {
    models = [{ ...models[0], expected_sha256: "0".repeat(64) }];
    await click("local-engine-toggle");
    await click("engine-local");
    await vi.waitFor(() => expect(q("engine-install-by-hand").textContent).toContain("This build cannot download the model."));
    expect(q("engine-download")).toBeNull();
    expect(q("engine-description").textContent).toContain("local engine");
    expect(q("engine-local-note")).not.toBeNull();
    models = [{ ...models[0], is_downloaded: true }];
    await vi.waitFor(() => expect(backend.calls("set_active_model")).toEqual([{ modelId: "parakeet-tdt-0.6b-v3-multilingual" }]), { timeout: 5000 });
    await vi.waitFor(() => expect(q("engine-install-by-hand")).toBeNull());
    expect(backend.calls("download_model")).toEqual([]);
  });

  it("shows a failed download from the engine panel", async () => {
    backend.handlers.download_model = () => Promise.reject("Failed to download model: Could not connect to server");
    await click("local-engine-toggle");
    await click("engine-local");
    await vi.waitFor(() => expect(q("engine-download")).not.toBeNull());
    await click("engine-download");
    await vi.waitFor(() => expect(q("engine-download-error").textContent).toBe("Cannot connect. Check your internet access, then try again."));
  });

  it("leads to the support section", async () => {
    const seen = vi.fn();
    window.addEventListener("quillora:navigate-settings", (e) => seen((e as CustomEvent).detail), { once: true });
    await click("open-troubleshooting");
    expect(seen).toHaveBeenCalledWith("debug");
  });

  it.each([
    [undefined, 0],
    ["unavailable", 1],
  ])("shows an unreachable keyring once, as the settings reply says (%s)", async (state, shown) => {
    backend.handlers.get_app_settings = () => ({ ...structuredClone(settings), ...(state ? { credential_store: state } : {}) });
    const { settingsStore } = await import("../../stores/settingsStore");
    await act(async () => settingsStore().getState().refreshSettings());
    const notices = () => page.host.querySelectorAll("[data-testid=keyring-unavailable]");
    expect(notices()).toHaveLength(shown);
    if (shown) expect(notices()[0].textContent).toContain("Keyring unavailable");
    // A setting changed afterwards keeps it in view.
    await click("recording-overlay-switch");
    expect(notices()).toHaveLength(shown);
  });

  it("shows the cloud engine and cloud post-processing unavailable without an account service", async () => {
    // No address is served with the page here: the program has no account service.
    expect(q("cloud-post-process")).toBeNull();
    expect(q("cloud-post-process-unavailable").textContent).toBe("Not available: this build has no account service.");
    await click("local-engine-toggle");
    expect((q("engine-cloud") as HTMLButtonElement).disabled).toBe(true);
    expect(q("engine-cloud-unavailable").textContent).toBe("Not available: this build has no account service.");
    await click("engine-cloud");
    expect(backend.calls("change_transcription_engine_mode_setting")).toHaveLength(0);
  });
});
