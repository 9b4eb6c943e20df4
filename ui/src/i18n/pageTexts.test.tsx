// Every screen of the main page, the pill and the agent panel, in both languages: each text a
// person reads (element text and the spoken attributes) is a text of that language's table,
// one of the fixed texts, or the screen's own data. A text of the other language, or one
// written into a component or a rule file, fails the screen. French texts also keep the
// space French puts before ":", ";", "!" and "?".
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { fakeBackend } from "../test/testBackend";
import { FIXED_TEXTS } from "./fixedTexts";
import { shownTexts, textMatcher, typographyFaults, type Lang } from "../test/pageTexts";
import { entry } from "../desktop/sections/history/testEntries";
import { AgentOverlay } from "../agent/AgentOverlay";
import { createAgentPanel } from "../agent/agentState";
import { RecordingOverlay } from "../overlay/RecordingOverlay";
import { pillDeps, type OverlayTexts } from "../overlay/overlayState";
import { createLocalisation } from "./index";
import frTable from "./locales/fr";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A loaded machine takes its time over the first render of each page's modules.
vi.setConfig({ testTimeout: 60_000 });

const LANGS: Lang[] = ["en", "fr"];
const MODEL = "parakeet-tdt-0.6b-v3-multilingual";
const FOLDER = "/home/ann/.local/share/com.quillora.desktop/models/parakeet-tdt-0.6b-v3-int8";
// The backend's words when no speech model is installed, with the folder it looked in.
const MISSING_MODEL = `No speech model is installed. Put the files of parakeet-tdt-0.6b-v3-int8 in ${FOLDER} (see "Installing the speech model by hand" in the README), then dictate again.`;

// What the screens show of the user's own things: names, texts and values the fixture holds.
const DATA: (string | RegExp)[] = [
  "USB Conference Microphone",
  "Built-in Audio",
  "quilora",
  '"quilora"',
  "idle",
  // The support page's snapshot id: made of its time and random characters.
  /^snap_\d{8}_\d{2}h\d{2}_[0-9a-z]{6}$/,
  "Quillora",
  "Figma",
  "CRM note",
  "Follow-up email",
  "Write a note from ${output}",
  "Draft a follow-up from ${output}",
  "Dear team, the budget is confirmed.",
  "Parakeet V3",
  "Parakeet",
  "Ctrl",
  "Space",
  "Ctrl + Space",
  "English",
  "Français",
  "Auto",
  "French",
  "Parakeet V3 - 478 MB",
  "0.7.25",
  MODEL,
  FOLDER,
  "parakeet-tdt-0.6b-v3-int8",
  // The entry's words, each shown with its own confidence.
  ..."Dear team, the budget is confirmed.".split(" "),
];

const SETTINGS = {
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

const CAPTURED = Date.UTC(2026, 2, 5, 8, 7, 9, 42);
const SNAPSHOT = {
  captured_at_ms: CAPTURED,
  app_version: "0.7.25",
  lifecycle_state: "idle",
  last_lifecycle_event: { state: "idle", detail: null, timestamp_ms: CAPTURED - 1000 },
  recent_errors: [],
  selected_model: MODEL,
  loaded_model_id: MODEL,
  loaded_model_name: "Parakeet V3",
  model_loaded: true,
  selected_language: "en",
  selected_microphone: "USB Conference Microphone",
  selected_microphone_available: true,
  microphone_backend_ready: true,
  microphone_permission_state: "granted",
  paste_method: "ctrl_v",
  input_level_state: "healthy",
  last_audio_error: null,
};

const HISTORY = [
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

function backendFor(lang: Lang) {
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

let root: Root | undefined;
let host: HTMLDivElement | undefined;

afterEach(() => {
  if (root) act(() => root!.unmount());
  host?.remove();
  root = host = undefined;
  delete window.__QUILLORA__;
  document.head.querySelector('meta[name="quillora-account-service"]')?.remove();
});

async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

// Waits for the state itself (lazily loaded sections arrive in real time), then settles.
async function until(ready: () => boolean) {
  const end = Date.now() + 30_000;
  while (!ready() && Date.now() < end) await act(async () => new Promise((r) => setTimeout(r, 10)));
  await settle();
}

// The main page of a program without an account service (or with one at `service`), in `lang`.
async function mainPage(lang: Lang, onboarded: boolean, patch: Record<string, unknown> = {}, service = "") {
  vi.resetModules();
  localStorage.clear();
  if (service) {
    const meta = document.createElement("meta");
    meta.setAttribute("name", "quillora-account-service");
    meta.setAttribute("content", service);
    document.head.appendChild(meta);
  }
  if (onboarded) localStorage.setItem("qx.firstRunCompleted.local", "1");
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
  const backend = backendFor(lang);
  Object.assign(backend.handlers, patch);
  window.__QUILLORA__ = { invoke: backend.invoke, listen: backend.listen as never, emit: vi.fn(async () => {}) };
  const i18n = await import("./index");
  await i18n.changeAppLanguage(lang);
  const { default: App } = await import("../desktop/App");
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<App />));
  const shown = () => host!.querySelector('[data-testid="main-app"]')?.getAttribute("data-screen");
  const first = service ? "portal" : onboarded ? "shell" : "onboarding";
  await until(() => shown() === first);
  expect(shown()).toBe(first);
  return { backend, host: host! };
}

const click = async (el: Element | null | undefined, what: string) => {
  expect(el, what).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
  await settle();
};

// The history's dates, as the page's language writes them.
const dates = (lang: Lang) =>
  HISTORY.map((e) =>
    new Intl.DateTimeFormat(lang, { weekday: "short", day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(
      new Date(e.timestamp * 1000),
    ),
  );

// What a screen shows that is none of its language's texts, and its typography faults.
function faultsOf(lang: Lang, screen: Element) {
  const matcher = textMatcher(lang, [...FIXED_TEXTS, ...DATA, ...dates(lang)]);
  const texts = shownTexts(screen);
  return {
    foreign: texts.filter((t) => !matcher(t.text) && !(t.whole !== undefined && matcher(t.whole))).map((t) => t.text),
    typography: lang === "fr" ? typographyFaults(screen, DATA) : [],
  };
}

// The sections of the shell, each with what opens its closed parts.
const openSettings = async (h: HTMLElement) => {
  await click(h.querySelector('[data-testid="local-engine-toggle"]'), "the local engine group");
  await click(h.querySelector('[data-testid="language-picker"]'), "the language picker");
};
const SECTIONS: [section: string, page: string, open: (host: HTMLElement) => Promise<void>, backend?: Record<string, unknown>][] = [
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
      expect(h.querySelector('[data-testid="engine-local-status"]')?.textContent).toBe("Local model not installed yet");
    },
    {
      get_available_models: [{ id: MODEL, name: "Parakeet V3", size_mb: 478, is_downloaded: false, expected_sha256: "0".repeat(64) }],
      get_current_model: "",
      has_any_models_available: false,
    },
  ],
  ["debug", "DiagnosticsSettings", async () => {}],
];

describe.each(LANGS)("every text of the main page in %s", (lang) => {
  it("onboarding's steps", async () => {
    const { host } = await mainPage(lang, false);
    const step = () => host.querySelector('[data-testid="onboarding"]')?.getAttribute("data-step");
    const seen: Record<string, ReturnType<typeof faultsOf>> = {};
    for (let guard = 0; guard < 8 && step(); guard++) {
      const name = step()!;
      if (name === "setup") await click(host.querySelector('[data-testid="setup-solo"]'), "the solo tile");
      seen[name] = faultsOf(lang, host);
      if (name === "ready") break;
      const forward = [...host.querySelectorAll<HTMLButtonElement>('[data-testid="onboarding"] .qo-actions-main button')].filter((b) => !b.disabled).pop();
      await click(host.querySelector('[data-testid="install-skip"]') ?? forward, `the way on from ${name}`);
    }
    expect(Object.keys(seen)).toEqual(["setup", "permissions", "shortcut", "ready"]);
    for (const [name, faults] of Object.entries(seen)) expect(faults, name).toEqual({ foreign: [], typography: [] });
  });

  it.each(SECTIONS)("the %s section", async (section, page, open, patch) => {
    const { host } = await mainPage(lang, true, patch);
    await act(async () => void window.dispatchEvent(new CustomEvent("quillora:navigate-settings", { detail: section })));
    await until(() => !!host.querySelector(`[data-testid="section-${page}"]`));
    expect(host.querySelector(`[data-testid="section-${page}"]`)).not.toBeNull();
    await open(host);
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });
});

describe.each(LANGS)("the pages of fixed texts in %s", (lang) => {
  it("the sign-in portal of a program with an account service", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 401 })));
    onTestFinished(() => void vi.unstubAllGlobals());
    const { host } = await mainPage(lang, false, { get_secure_auth_token: null, get_secure_auth_session: null }, "https://api.example.test");
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });

  it("the agent panel with an answer", async () => {
    const backend = fakeBackend();
    const panel = createAgentPanel({ hideWindow: async () => {}, writeClipboard: async () => {} });
    panel.listen(backend.listen as never);
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<AgentOverlay panel={panel} />));
    await act(async () => backend.emit("agent-response", { question: "What is on my calendar?", response: "Two calls this afternoon.", error: null }));
    await settle();
    expect(host.textContent).toContain("Two calls this afternoon.");
    const matcher = textMatcher(lang, [...FIXED_TEXTS, "What is on my calendar?", "Two calls this afternoon."]);
    expect(shownTexts(host).filter((t) => !matcher(t.text)).map((t) => t.text)).toEqual([]);
  });
});

describe.each(LANGS)("every notice in %s", (lang) => {
  it("the main window telling that no speech model is installed", async () => {
    const { backend, host } = await mainPage(lang, true);
    const payload = { code: "SPEECH_MODEL_MISSING", stage: "model", message: MISSING_MODEL, recoverable: false, operation_id: 3 };
    await act(async () => backend.emit("runtime-error", payload));
    await until(() => (host.textContent ?? "").includes(FOLDER));
    expect(host.textContent).toContain(FOLDER);
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });

  // The pill in each of its states that has words, from the same tables.
  const PILL: [state: string, events: [string, unknown][]][] = [
    ["transcribing", [["show-overlay", "transcribing"]]],
    ["processing", [["show-overlay", "processing"]]],
    ["no speech model", [["show-overlay", { state: "error", code: "SPEECH_MODEL_MISSING", message: MISSING_MODEL }]]],
    ["an action without a provider", [["show-overlay", "recording"], ["action-unavailable", { key: 2, name: "Follow-up email", reason: "no_provider" }]]],
    ["an action without an account service", [["show-overlay", "recording"], ["action-unavailable", { key: 2, name: "Follow-up email", reason: "no_account_service" }]]],
  ];
  it.each(PILL)("the pill: %s", async (_state, events) => {
    const localisation = createLocalisation({ loaders: { fr: async () => ({ default: frTable }) }, bridgePresent: () => false });
    await localisation.changeAppLanguage(lang);
    const backend = fakeBackend();
    const texts: OverlayTexts = { t: localisation.t, sync: async () => {}, cancel: async () => {} };
    const deps = { ...pillDeps(() => Date.now(), async () => texts), listen: backend.listen as never };
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<RecordingOverlay deps={deps} />));
    for (const [event, payload] of events) await act(async () => backend.emit(event, payload));
    await settle();
    expect(host.querySelector<HTMLElement>("[data-testid=recording-overlay]")?.dataset.visible).toBe("true");
    expect(faultsOf(lang, host)).toEqual({ foreign: [], typography: [] });
  });
});
