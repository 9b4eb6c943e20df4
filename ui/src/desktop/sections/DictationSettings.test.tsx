import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBackend, PageHost } from "../../test/page";
import { unnamedControls } from "../../test/a11y";

// The first render of a test loads the section's modules, which a loaded machine takes its time over.
vi.setConfig({ testTimeout: 30_000 });

const SETTINGS = {
  bindings: { transcribe: { id: "transcribe", current_binding: "ctrl+space" } },
  paste_method: "ctrl_v",
  selected_language: "en",
  selected_microphone_index: "default",
};

let page: PageHost;
let backend: ReturnType<typeof installBackend>;

beforeEach(() => {
  vi.resetModules();
  backend = installBackend({
    get_app_settings: () => structuredClone(SETTINGS),
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    get_available_microphones: [{ index: "1", name: "USB Conference Microphone", is_default: false }],
    get_dictionary: [{ from: "quilora", to: "Quillora" }],
    add_dictionary_entry: null,
    remove_dictionary_entry: null,
    start_microphone_level_test: null,
    stop_microphone_level_test: null,
    suspend_binding: null,
    resume_binding: null,
    change_binding: (a: Record<string, unknown>) => ({ success: true, binding: { id: a.id, current_binding: a.binding }, error: null }),
    set_selected_microphone: null,
    change_recording_mode: null,
    clear_adaptive_learning: null,
  });
  page = new PageHost();
});

afterEach(() => {
  page.unmount();
  vi.useRealTimers();
  delete window.__QUILLORA__;
});

const settle = async () => {
  for (let i = 0; i < 6; i++) await act(async () => void (await Promise.resolve()));
};

async function mount(settings: Record<string, unknown> = {}) {
  backend.handlers.get_app_settings = () => ({ ...structuredClone(SETTINGS), ...settings });
  const { settingsStore } = await import("../../stores/settingsStore");
  await settingsStore().getState().initialize();
  await settingsStore().getState().refreshAudioDevices();
  const { default: DictationSettings } = await import("./DictationSettings");
  await page.render(<DictationSettings />);
  await settle();
  backend.invoke.mockClear();
}

const q = <T extends Element = HTMLElement>(sel: string) => page.q<T>(sel);
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const commandOrder = () => backend.invoke.mock.calls.map((c) => c[0]);
const typeInto = async (el: HTMLInputElement, value: string) => {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

describe("start methods", () => {
  // Each card says what its method does in this build: how a dictation starts and stops
  // in it, and for always-on that the microphone stays open. No card promises a start by
  // voice, which nothing does.
  it.each([
    ["en", "toggle", "Toggle", /press once to start, press again to stop/i],
    ["en", "push_to_talk", "Push to talk", /hold the shortcut, release to stop/i],
    ["en", "always_on", "Always on", /microphone stays open.*press once to start, press again to stop/i],
    ["fr", "toggle", "Bascule", /appuyez une fois pour démarrer, une seconde fois pour arrêter/i],
    ["fr", "push_to_talk", "Appuyer pour parler", /maintenez le raccourci, relâchez pour arrêter/i],
    ["fr", "always_on", "Toujours actif", /micro reste ouvert.*appuyez une fois pour démarrer, une seconde fois pour arrêter/i],
  ])("in %s, %s says what it does and selects its mode", async (language, mode, title, says) => {
    const { changeAppLanguage } = await import("../../i18n");
    await changeAppLanguage(language);
    try {
      await mount({ recording_mode: mode === "toggle" ? "push_to_talk" : "toggle" });
      const card = q(`[data-method="${mode}"]`);
      expect(card.querySelector("strong")!.textContent).toBe(title);
      const description = card.querySelector("span")!.textContent!;
      expect(description).toMatch(says);
      expect(description).not.toMatch(/detect|by itself|speak|tout seul|parlez/i);
      await click(card);
      expect(backend.calls("change_recording_mode")).toEqual([{ mode }]);
    } finally {
      await changeAppLanguage("en");
    }
  });
});

describe("dictation section", () => {
  it("says whether a dictation can start now and why not, following the program's warm-up status", async () => {
    backend.handlers.get_startup_warmup_status = { phase: "idle", reason: "model_not_downloaded", can_record: false };
    await import("../../i18n");
    await mount();
    const line = () => q('[data-testid="dictation-readiness"]');
    expect(line().textContent).toContain("Dictation cannot start yet: no speech model is installed.");
    expect(line().getAttribute("data-can-record")).toBe("false");
    for (const [reason, canRecord, text] of [
      ["preparing_model", false, "The speech model is loading"],
      ["microphone_error", false, "no microphone can be used"],
      ["ready", true, "Dictation can start now."],
    ] as const) {
      await act(async () => backend.emit("startup-warmup-changed", { reason, can_record: canRecord }));
      expect(line().textContent).toContain(text);
      expect(line().getAttribute("data-can-record")).toBe(String(canRecord));
    }
  });

  it("names the model's file and why when the model cannot load, and the missing model otherwise", async () => {
    backend.handlers.get_startup_warmup_status = {
      reason: "model_error",
      can_record: false,
      blocking_reason: "MODEL_UNUSABLE",
      detail: "vocab.txt is larger than the 4 MiB it may have (5.0 MiB)",
    };
    await import("../../i18n");
    await mount();
    const line = () => q('[data-testid="dictation-readiness"]').textContent;
    expect(line()).toBe(
      "Dictation cannot start: the speech model cannot be loaded. vocab.txt is larger than the 4 MiB it may have (5.0 MiB).",
    );
    await act(async () =>
      backend.emit("startup-warmup-changed", {
        reason: "model_error",
        blocking_reason: "MODEL_UNUSABLE",
        detail: "Failed to load model parakeet-tdt-0.6b-v3-multilingual: vocab.txt line 3: token id 1 appears twice",
      }),
    );
    expect(line()).toContain("cannot be loaded. vocab.txt line 3: token id 1 appears twice.");
    await act(async () => backend.emit("startup-warmup-changed", { reason: "model_error", blocking_reason: "MODEL_NOT_FOUND" }));
    expect(line()).toBe("Dictation cannot start: the selected speech model cannot be found.");
  });

  it("names every control for assistive technology, on both tabs", async () => {
    await mount();
    expect(unnamedControls(page.host)).toEqual([]);
    await click(q('[data-testid="tab-terms"]'));
    expect(unnamedControls(page.host)).toEqual([]);
  });

  it("selects the always-on card from the switches and never clears the adaptive learning", async () => {
    await mount({ push_to_talk: false, always_on_microphone: true });
    expect(q('[aria-pressed="true"][data-method]').dataset.method).toBe("always_on");
    expect(q('[data-testid="method-short-label"]').textContent).toBe("Always on");
    await click(q('[data-method="toggle"]'));
    expect(backend.calls("change_recording_mode")).toEqual([{ mode: "toggle" }]);
    expect(backend.calls("clear_adaptive_learning")).toEqual([]);
    const requests: unknown[] = [];
    const follow = (e: Event) => requests.push((e as CustomEvent).detail);
    window.addEventListener("quillora:navigate-settings", follow);
    await click(q('[data-testid="see-outputs"]'));
    window.removeEventListener("quillora:navigate-settings", follow);
    expect(requests).toEqual(["postprocessing"]);
  });

  it("picks a microphone by name, then by index, and cuts its long name", async () => {
    await mount();
    await click(q('[data-testid="mic-menu-button"]'));
    const items = [...page.host.querySelectorAll<HTMLButtonElement>('[data-testid="mic-menu"] button')];
    expect(items.map((b) => b.textContent)).toEqual(["Default (default)✓", "USB Conference Microphone"]);
    await click(items[1]);
    expect(backend.calls("set_selected_microphone")).toEqual([{ deviceName: "USB Conference Microphone" }, { deviceName: "1" }]);
    expect(q('[data-testid="mic-menu-button"]').textContent).toBe("USB Conference Micro…");
    expect(q('[data-testid="hero-microphone"]').textContent).toBe("USB Conference Microphone");
  });
});

describe("microphone level test", () => {
  const gauge = () => Number(q('[data-testid="mic-gauge"]').dataset.width);
  const label = () => q('[data-testid="mic-level-label"]').textContent;

  // A fresh home has measured nothing: it says so, as Troubleshooting does, rather than
  // calling an empty gauge good.
  it.each([
    ["en", "Unknown"],
    ["fr", "Inconnu"],
  ])("in %s, a fresh home calls the level unknown", async (language, word) => {
    const { changeAppLanguage } = await import("../../i18n");
    await changeAppLanguage(language);
    try {
      await mount();
      expect([gauge(), label()]).toEqual([0, word]);
      expect(q('[data-testid="mic-level-label"]').className).not.toMatch(/tone-(green|red)/);
    } finally {
      await changeAppLanguage("en");
    }
  });

  it("moves the gauge at once, labels every 20th event, and stops when the page goes away", async () => {
    await mount();
    await click(q('[data-testid="hero-mic-test"]'));
    expect(commandOrder()).toEqual(["start_microphone_level_test"]);
    expect(backend.listen).toHaveBeenCalledWith("mic-level", expect.any(Function));
    expect(q('[data-testid="hero-mic-test"]').textContent).toBe("Stop mic test");

    await act(async () => backend.emit("mic-level", [0.01, 0.03]));
    expect(gauge()).toBeCloseTo(5.2);
    expect(label()).toBe("Unknown");
    for (let i = 0; i < 18; i++) await act(async () => backend.emit("mic-level", [0.01]));
    expect(label()).toBe("Unknown");
    await act(async () => backend.emit("mic-level", [0.01]));
    expect(label()).toBe("Low");

    page.remount();
    expect(commandOrder()).toEqual(["start_microphone_level_test", "stop_microphone_level_test"]);
    backend.emit("mic-level", [1]);
  });

  it("resets on stop and says the level is unavailable when the test cannot start", async () => {
    await mount();
    await click(q('[data-testid="mic-test-link"]'));
    await act(async () => backend.emit("mic-level", [0.9]));
    expect(gauge()).toBe(100);
    await click(q('[data-testid="mic-test-link"]'));
    expect(backend.calls("stop_microphone_level_test")).toHaveLength(1);
    expect([gauge(), label()]).toEqual([0, "Unknown"]);

    backend.handlers.start_microphone_level_test = () => {
      throw "no input device";
    };
    await click(q('[data-testid="hero-mic-test"]'));
    expect(label()).toBe("Unavailable");
    expect(q('[data-testid="hero-mic-test"]').textContent).toBe("Check mic");
    await act(async () => backend.emit("mic-level", [0.9]));
    expect(gauge()).toBe(0);
  });
});

describe("replacements", () => {
  it.each<[string, string, string, unknown, string | null, number]>([
    ["a replacement of spaces sends nothing", "acme", "   ", null, "Both fields are required.", 0],
    ["a refused add shows the backend's text", "acme", "ACME", "Entry exists", "Entry exists", 1],
    ["a failure that is not a text shows the generic error", "acme", "ACME", { code: 3 }, "The replacement could not be added.", 1],
    ["an accepted add clears the fields", " acme ", " ACME ", "ok", null, 1],
  ])("%s", async (_n, from, to, answer, error, adds) => {
    await mount();
    backend.handlers.add_dictionary_entry = () => {
      if (answer !== "ok" && answer !== null) throw answer;
      return null;
    };
    await click(q('[data-testid="tab-terms"]'));
    await typeInto(q('[data-testid="replacement-from"]'), from);
    await typeInto(q('[data-testid="replacement-to"]'), to);
    await click(q('[data-testid="replacement-add"]'));
    expect(backend.calls("add_dictionary_entry")).toHaveLength(adds);
    expect(q('[data-testid="replacement-error"]')?.textContent ?? null).toBe(error);
    if (error) {
      expect(q<HTMLInputElement>('[data-testid="replacement-to"]').className).toBe("invalid");
      await typeInto(q('[data-testid="replacement-to"]'), to + "x");
      expect(q('[data-testid="replacement-error"]')).toBeNull();
    } else {
      expect(backend.calls("add_dictionary_entry")).toEqual([{ from: "acme", to: "ACME" }]);
      expect(q<HTMLInputElement>('[data-testid="replacement-from"]').value).toBe("");
      expect(backend.calls("get_dictionary")).toHaveLength(1);
    }
  });
});

describe("shortcut capture", () => {
  const key = (type: "keydown" | "keyup", code: string, repeat = false) =>
    act(async () => void window.dispatchEvent(new KeyboardEvent(type, { code, repeat, bubbles: true, cancelable: true })));

  it("records ctrl+shift+k, then resumes the binding", async () => {
    await mount();
    await click(q('[data-testid="shortcut-button"]'));
    expect(q('[data-testid="shortcut-button"]').textContent).toBe("Press...");
    for (const code of ["ShiftLeft", "ControlLeft", "KeyK"]) await key("keydown", code);
    await key("keydown", "KeyK", true);
    expect(q('[data-testid="shortcut-button"]').textContent).toBe("Shift+Ctrl+K");
    for (const code of ["KeyK", "ControlLeft", "ShiftLeft"]) await key("keyup", code);
    await settle();
    expect(commandOrder()).toEqual(["suspend_binding", "change_binding", "resume_binding"]);
    expect(backend.calls("change_binding")).toEqual([{ id: "transcribe", binding: "shift+ctrl+k" }]);
    expect(q('[data-testid="shortcut-button"]').dataset.capturing).toBe("false");
  });

  it.each<[string, () => Promise<void> | void]>([
    ["Escape", () => key("keydown", "Escape")],
    ["a press outside", () => act(async () => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })))],
    ["the window losing the focus", () => act(async () => void window.dispatchEvent(new Event("blur")))],
    ["15 seconds without a combination", () => act(async () => void vi.advanceTimersByTime(15_000))],
    [
      "leaving the section",
      () => page.remount(),
    ],
  ])("ends on %s, keeping the old shortcut and resuming it", async (_n, end) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await mount();
    await click(q('[data-testid="shortcut-button"]'));
    await key("keydown", "ControlLeft");
    await end();
    await settle();
    expect(commandOrder()).toEqual(["suspend_binding", "resume_binding"]);
    if (q('[data-testid="shortcut-button"]')) {
      expect(q('[data-testid="shortcut-button"]').dataset.capturing).toBe("false");
      await key("keyup", "ControlLeft");
      expect(backend.calls("change_binding")).toEqual([]);
    }
  });
});
