// The screens the page tests walk in both languages: the main page (onboarding, every
// section, the portal) over one scripted backend, the pill in its states and the agent
// panel, each mounted in the test document with the data a user would have.
import { act } from "react";
import { I18nextProvider } from "react-i18next";
import { expect, vi } from "vitest";
import { fakeBackend } from "./testBackend";
import { installBridge, mountPage, settle, unmountPage } from "./page";
import { diagnosticsSnapshot } from "./diagnosticsSnapshot";
import type { Lang } from "./pageTexts";
import { entry } from "../desktop/sections/history/testEntries";
import { AgentOverlay } from "../agent/AgentOverlay";
import { createAgentPanel } from "../agent/agentState";
import { RecordingOverlay } from "../overlay/RecordingOverlay";
import { pillDeps, type OverlayTexts } from "../overlay/overlayState";
import { createLocalisation } from "../i18n/index";
import enTable from "../i18n/locales/en";
import frTable from "../i18n/locales/fr";
import desktopShell from "../../desktop/index.html?raw";
import overlayShell from "../overlay/index.html?raw";
import agentShell from "../agent/index.html?raw";

export const LANGS: Lang[] = ["en", "fr"];
export const MODEL = "parakeet-tdt-0.6b-v3-multilingual";
export const FOLDER = "/home/ann/.local/share/com.quillora.desktop/models/parakeet-tdt-0.6b-v3-int8";
// The backend's words when no speech model is installed, with the folder it looked in.
export const MISSING_MODEL = `No speech model is installed. Put the files of parakeet-tdt-0.6b-v3-int8 in ${FOLDER} (see "Installing the speech model by hand" in the README), then dictate again.`;

export const SETTINGS = {
  app_language: "en",
  transcription_engine_mode: "local",
  selected_model: MODEL,
  selected_language: "en",
  selected_microphone_index: "default",
  paste_method: "ctrl_v",
  overlay_position: "bottom",
  custom_words: ["Figma"],
  save_audio_recordings: false,
  credential_store: "unavailable",
  post_process_actions: [
    { key: 1, name: "CRM note", prompt: "Write a note from ${output}" },
    { key: 2, name: "Follow-up email", prompt: "Draft a follow-up from ${output}" },
  ],
  bindings: { transcribe: { id: "transcribe", current_binding: "ctrl+space" } },
};

export const SNAPSHOT = diagnosticsSnapshot();

export const HISTORY = [
  entry({
    id: 1,
    timestamp: Math.floor(Date.now() / 1000) - 60,
    transcription_text: "Dear team, the budget is confirmed.",
    model_name: MODEL,
    confidence_payload: {
      engine: "parakeet-v3",
      overall_confidence: 0.97,
      mapping_stable: true,
      words: ["Dear", "team,", "the", "budget", "is", "confirmed."].map((text) => ({ text, confidence: 0.97 })),
    },
  }),
];

// The user's own texts of the fixture as its screens show them: the custom word, the
// actions' names and prompts, and the history entry's text.
export const USER_TEXTS: readonly string[] = [
  ...SETTINGS.custom_words,
  ...SETTINGS.post_process_actions.map((a) => a.name),
  ...SETTINGS.post_process_actions.map((a) => a.prompt),
  ...HISTORY.map((e) => e.transcription_text),
];

export function backendFor(lang: Lang) {
  return fakeBackend({
    get_app_settings: () => ({ ...structuredClone(SETTINGS), app_language: lang }),
    get_default_settings: { ...structuredClone(SETTINGS), selected_language: "auto" },
    check_custom_sounds: { start: false, stop: false },
    get_available_microphones: [
      { index: "0", name: "Built-in Audio", is_default: true },
      { index: "1", name: "USB Conference Microphone", is_default: false },
    ],
    get_available_output_devices: [],
    get_available_models: [{ id: MODEL, name: "Parakeet V3", size_mb: 478, is_downloaded: true, is_directory: true }],
    get_current_model: MODEL,
    has_any_models_available: true,
    get_model_load_status: { is_loaded: true, current_model: MODEL },
    probe_microphone_access: true,
    suspend_binding: null,
    resume_binding: null,
    change_binding: (a: Record<string, unknown>) => ({ success: true, binding: { id: a.id, current_binding: a.binding }, error: null }),
    set_active_model: null,
    get_dictionary: [{ from: "quilora", to: "Quillora" }],
    clear_adaptive_learning: null,
    get_history_entries_paginated: [structuredClone(HISTORY), false, 0],
    get_history_unreadable_count: 0,
    get_runtime_diagnostics: () => structuredClone(SNAPSHOT),
  });
}

// The title a window's page shell gives its document (desktop/index.html, ...), as the test
// document's own, so that page-wide checks see the real one.
function takeTitleOf(html: string) {
  document.title = /<title>([^<]*)<\/title>/.exec(html)?.[1] ?? "";
}

// Takes down what the last test mounted; each file calls it after every test.
export function unmountScreen() {
  unmountPage();
  document.title = "";
  document.head.querySelector('meta[name="quillora-account-service"]')?.remove();
}

// Waits for the state itself (lazily loaded sections arrive in real time), then settles.
export async function until(ready: () => boolean) {
  const end = Date.now() + 30_000;
  while (!ready() && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 10)));
  await settle();
}

// The main page of a program without an account service (or with one at `service`), in `lang`.
export async function mainPage(lang: Lang, onboarded: boolean, patch: Record<string, unknown> = {}, service = "") {
  vi.resetModules();
  localStorage.clear();
  if (service) {
    const meta = document.createElement("meta");
    meta.setAttribute("name", "quillora-account-service");
    meta.setAttribute("content", service);
    document.head.appendChild(meta);
  }
  takeTitleOf(desktopShell);
  if (onboarded) localStorage.setItem("qx.firstRunCompleted.local", "1");
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
  const backend = backendFor(lang);
  Object.assign(backend.handlers, patch);
  installBridge(backend);
  const i18n = await import("../i18n/index");
  await i18n.changeAppLanguage(lang);
  const { default: App } = await import("../desktop/App");
  const { host } = await mountPage(<App />);
  const shown = () => host.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen");
  const first = service ? "portal" : onboarded ? "shell" : "onboarding";
  await until(() => shown() === first);
  expect(shown()).toBe(first);
  return { backend, host };
}

export const click = async (el: Element | null | undefined, what: string) => {
  expect(el, what).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
  await settle();
};

// The sections of the shell, each with what opens its closed parts.
export const openSettings = async (h: HTMLElement) => {
  await click(h.querySelector('[data-testid="local-engine-toggle"]'), "the local engine group");
  await click(h.querySelector('[data-testid="language-picker"]'), "the language picker");
};
export const SECTIONS: [section: string, page: string, open: (host: HTMLElement) => Promise<void>, backend?: Record<string, unknown>][] = [
  ["dictee", "DictationSettings", async () => {}],
  [
    "postprocessing",
    "PostProcessingSettings",
    async (h) => click(h.querySelector('[data-testid="edit-action"]'), "the action's editor"),
  ],
  [
    "history",
    "HistorySettings",
    async (h) => {
      await until(() => !!h.querySelector('[data-testid="history-item"]'));
      await click(h.querySelector('[data-testid="history-item"]'), "the history entry");
    },
  ],
  ["settings", "PreferencesSettings", openSettings],
  // A newcomer's: no model yet, in a build that cannot download one.
  [
    "settings",
    "PreferencesSettings",
    async (h) => {
      await openSettings(h);
      await until(() => !!h.querySelector('[data-testid="engine-install-by-hand"]'));
      const status = h.querySelector('[data-testid="engine-local-status"]')?.textContent;
      expect([enTable.settings.engine.notInstalled, frTable.settings.engine.notInstalled]).toContain(status);
    },
    {
      get_available_models: [{ id: MODEL, name: "Parakeet V3", size_mb: 478, is_downloaded: false, expected_sha256: "0".repeat(64) }],
      get_current_model: "",
      has_any_models_available: false,
    },
  ],
  ["debug", "DiagnosticsSettings", async () => {}],
  // A newcomer's: the model row says no model is installed.
  [
    "debug",
    "DiagnosticsSettings",
    async (h) => {
      await until(() => !!h.querySelector('[data-testid="diag-row-model"]'));
      const row = h.querySelector('[data-testid="diag-row-model"]')?.textContent ?? "";
      expect([enTable.settings.debug.diag.notInstalled, frTable.settings.debug.diag.notInstalled].some((text) => row.includes(text))).toBe(true);
    },
    { get_runtime_diagnostics: () => ({ ...structuredClone(SNAPSHOT), selected_model: "", loaded_model_name: null }) },
  ],
];


// Walks onboarding from its first step to "ready", the solo way, calling `visit` on each
// step as it shows; gives the steps' names in order.
export async function walkOnboarding(host: HTMLElement, visit: (step: string) => void | Promise<void>) {
  const step = () => host.querySelector('[data-testid="onboarding"]')?.getAttribute("data-step");
  const seen: string[] = [];
  for (let guard = 0; guard < 8 && step(); guard++) {
    const name = step()!;
    if (name === "setup") await click(host.querySelector('[data-testid="setup-solo"]'), "the solo tile");
    seen.push(name);
    await visit(name);
    if (name === "ready") break;
    const forward = [...host.querySelectorAll<HTMLButtonElement>('[data-testid="onboarding"] .qo-actions-main button')].filter((b) => !b.disabled).pop();
    await click(host.querySelector('[data-testid="install-skip"]') ?? forward, `the way on from ${name}`);
  }
  return seen;
}

// The pill in each of its states that has words.
export const PILL: [state: string, events: [string, unknown][]][] = [
  ["transcribing", [["show-overlay", "transcribing"]]],
  ["processing", [["show-overlay", "processing"]]],
  ["no speech model", [["show-overlay", { state: "error", code: "SPEECH_MODEL_MISSING", message: MISSING_MODEL }]]],
  ["an action without a provider", [["show-overlay", "recording"], ["action-unavailable", { key: 2, name: "Follow-up email", reason: "no_provider" }]]],
  ["an action without an account service", [["show-overlay", "recording"], ["action-unavailable", { key: 2, name: "Follow-up email", reason: "no_account_service" }]]],
];

// The pill in `lang`, shown by `events`.
export async function pillPage(lang: Lang, events: [string, unknown][]) {
  const localisation = createLocalisation({ loaders: { fr: async () => ({ default: frTable }) }, bridgePresent: () => false });
  await localisation.changeAppLanguage(lang);
  const backend = fakeBackend();
  const texts: OverlayTexts = { t: localisation.t, sync: async () => {}, cancel: async () => {} };
  const deps = { ...pillDeps(() => Date.now(), async () => texts), listen: backend.listen as never };
  takeTitleOf(overlayShell);
  const { host } = await mountPage(<RecordingOverlay deps={deps} />);
  for (const [event, payload] of events) await act(async () => backend.emit(event, payload));
  await settle();
  expect(host.querySelector<HTMLElement>("[data-testid=recording-overlay]")?.dataset.visible).toBe("true");
  return host;
}

// The agent panel showing `question` and its answer, in `lang`.
export async function agentPanelPage(question: string, response: string, lang: Lang = "en") {
  const backend = fakeBackend();
  const localisation = createLocalisation({ loaders: { fr: async () => ({ default: frTable }) }, bridgePresent: () => false });
  await localisation.changeAppLanguage(lang);
  const panel = createAgentPanel({ hideWindow: async () => {}, writeClipboard: async () => {}, translate: localisation.t });
  panel.listen(backend.listen as never);
  takeTitleOf(agentShell);
  const { host } = await mountPage(
    <I18nextProvider i18n={localisation.i18n}>
      <AgentOverlay panel={panel} />
    </I18nextProvider>,
  );
  await act(async () => backend.emit("agent-response", { question, response, error: null }));
  await settle();
  expect(host.textContent).toContain(response);
  return host;
}
