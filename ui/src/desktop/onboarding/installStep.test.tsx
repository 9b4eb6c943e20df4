import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBackend, loadOnboardingStores, mountPage, settle, unmountPage } from "../../test/page";

const MODEL = "parakeet-tdt-0.6b-v3-multilingual";
const DIGEST = "ab".repeat(32);
const ZEROS = "0".repeat(64);

type Failure = "network" | "extraction" | "cannot download";

// The local model as the program lists it, with the digest the build carries.
const entry = (digest: string) => ({ id: MODEL, name: "Quillora Native", url: "https://assets.example/models/m.tar.gz", expected_sha256: digest, is_downloaded: false, size_mb: 6 });

const EXPECTED: Record<string, Record<Failure, string>> = {
  en: {
    network: "Cannot connect. Check your internet access, then try again.",
    extraction: "The model was downloaded but could not be unpacked. Try again, or install it by hand as the README says.",
    "cannot download": "This build cannot download the model.",
  },
  fr: {
    network: "Connexion impossible. Vérifiez internet, puis réessayez.",
    extraction: "Le modèle a été téléchargé mais n'a pas pu être décompressé. Réessayez, ou installez-le à la main comme l'explique le README.",
    "cannot download": "Cette version ne peut pas télécharger le modèle.",
  },
};
// Words of the other language's texts that must not show.
const FOREIGN: Record<string, RegExp> = { en: /Connexion|Réessayez|Cette version|probl[eè]me/, fr: /Connecting|Cannot connect|Try again|This build|Starting/ };

afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

// Renders onboarding on a page without an account service, in `language`, with a backend
// whose model download fails the given way, and walks to the install step.
async function installStep(language: string, failure: Failure, warmup: Record<string, unknown> | null = null) {
  vi.resetModules();
  localStorage.clear();
  let listed = [entry(failure === "cannot download" ? ZEROS : DIGEST)];
  const backend = installBackend({
    get_app_settings: { transcription_engine_mode: "local", app_language: language, selected_model: "", bindings: {} },
    get_available_models: () => listed,
    get_current_model: "",
    has_any_models_available: false,
    probe_microphone_access: true,
    suspend_binding: null,
    resume_binding: null,
    set_active_model: null,
    ...(warmup ? { get_startup_warmup_status: warmup } : {}),
  });
  backend.handlers.download_model = async () => {
    if (failure === "network") throw "Failed to download model: Could not connect to server";
    backend.emit("model-extraction-started", MODEL);
    backend.emit("model-extraction-failed", { model_id: MODEL, error: "Failed to extract archive: truncated gzip" });
    throw "Failed to extract archive: truncated gzip";
  };
  await loadOnboardingStores(language);
  const { Onboarding } = await import("./Onboarding");
  const { host } = await mountPage(<Onboarding userId={null} onComplete={() => {}} />);
  await settle();
  const page = host.querySelector('[data-testid="onboarding"]')!;
  const primary = async () => {
    await act(async () => page.querySelector<HTMLButtonElement>("section .qo-actions button:last-child")!.click());
    await settle();
  };
  await act(async () => page.querySelector<HTMLButtonElement>('[data-testid="setup-solo"]')!.click());
  await primary(); // setup
  await primary(); // permissions
  await primary(); // the recommended shortcut
  expect(page.getAttribute("data-step")).toBe("install");
  await settle(20);
  const install = (ready: boolean) => (listed = [{ ...listed[0], is_downloaded: ready }]);
  return { page, backend, install };
}

describe("the install step of onboarding", () => {
  it.each(["en", "fr"].flatMap((language) => (["network", "extraction", "cannot download"] as const).map((failure) => [language, failure] as const)))(
    "in %s, after a failure (%s), says what happened in that language and offers a way on",
    async (language, failure) => {
      const { page, backend } = await installStep(language, failure);
      const shown = page.querySelector("section")!.textContent ?? "";
      expect(shown).toContain(EXPECTED[language][failure]);
      expect(shown).not.toMatch(FOREIGN[language]);
      // No stale status line under the failure.
      expect(page.querySelector('[data-testid="download-status"]')).toBeNull();
      expect(page.querySelector('[data-testid="install-skip"]')).not.toBeNull();
      if (failure === "cannot download") {
        expect(backend.calls("download_model")).toEqual([]);
        expect(page.querySelector('[role="alert"]')).toBeNull();
      } else {
        expect(backend.calls("download_model")).toHaveLength(1);
        expect(page.querySelector('[role="alert"] button')?.textContent).toBe(language === "fr" ? "Réessayer" : "Retry");
      }
    },
  );

  it("names the file of a folder in place that cannot be used, beside the by-hand text", async () => {
    const { page } = await installStep("en", "cannot download", {
      phase: "idle",
      reason: "model_error",
      can_record: false,
      blocking_reason: "MODEL_UNUSABLE",
      detail: "encoder-model.int8.onnx is not a regular file",
    });
    expect(page.querySelector('[data-testid="install-by-hand"]')?.textContent).toContain("This build cannot download the model.");
    expect(page.querySelector('[data-testid="install-unusable"]')?.textContent).toBe(
      "The speech model cannot be loaded: encoder-model.int8.onnx is not a regular file.",
    );
  });

  it("moves on by itself once the folder installed by hand is complete", async () => {
    const { page, backend, install } = await installStep("en", "cannot download");
    const asked = backend.calls("get_available_models").length;
    install(true);
    const end = Date.now() + 8000;
    while (page.getAttribute("data-step") === "install" && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 100)));
    expect(backend.calls("get_available_models").length).toBeGreaterThan(asked);
    expect(page.getAttribute("data-step")).toBe("ready");
    expect(backend.calls("download_model")).toEqual([]);
  }, 15000);
});

describe("the setup step of onboarding", () => {
  it.each([
    ["without an account service", "", true],
    ["with an account service", "https://api.example.test", false],
  ])("%s, offers the Team card accordingly", async (_n, address, unavailable) => {
    vi.resetModules();
    localStorage.clear();
    const meta = document.createElement("meta");
    meta.setAttribute("name", "quillora-account-service");
    meta.setAttribute("content", address);
    document.head.appendChild(meta);
    try {
      installBackend({
        get_app_settings: { transcription_engine_mode: "local", app_language: "en", selected_model: "", bindings: {} },
        get_available_models: [entry(ZEROS)],
        get_current_model: "",
        has_any_models_available: false,
      });
      await (await import("../../i18n")).changeAppLanguage("en");
      await (await import("../../stores/settingsStore")).settingsStore().getState().initialize();
      const { Onboarding } = await import("./Onboarding");
      const { host } = await mountPage(<Onboarding userId={null} onComplete={() => {}} />);
      await settle();
      const team = host.querySelector<HTMLButtonElement>('[data-testid="setup-agency"]')!;
      expect(team.disabled).toBe(unavailable);
      expect(team.querySelector('[data-testid="setup-agency-unavailable"]')?.textContent ?? null).toBe(
        unavailable ? "Not available: this build has no account service." : null,
      );
      expect(host.querySelector<HTMLButtonElement>('[data-testid="setup-solo"]')!.disabled).toBe(false);
    } finally {
      meta.remove();
    }
  });
});
