import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBackend, loadOnboardingStores, mountPage, settle, unmountPage } from "../../test/page";

const MODEL = "parakeet-tdt-0.6b-v3-multilingual";

afterEach(unmountPage);

const key = async (type: "keydown" | "keyup", code: string) =>
  act(async () => void window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true })));
const press = async (...codes: string[]) => {
  for (const code of codes) await key("keydown", code);
  for (const code of [...codes].reverse()) await key("keyup", code);
};

// Onboarding in `language` with the model in place (no install step), walked to the
// shortcut step, where Ctrl+Alt+K is captured as the custom shortcut.
async function customShortcutStep(language: string) {
  vi.resetModules();
  localStorage.clear();
  const backend = installBackend({
    get_app_settings: {
      transcription_engine_mode: "local",
      app_language: language,
      selected_model: MODEL,
      bindings: { transcribe: { id: "transcribe", current_binding: "ctrl+space" }, cancel: { id: "cancel", current_binding: "escape" } },
    },
    get_available_models: [{ id: MODEL, name: "Quillora Native", is_downloaded: true }],
    get_current_model: MODEL,
    has_any_models_available: true,
    probe_microphone_access: true,
    suspend_binding: null,
    resume_binding: null,
    change_binding: (args: Record<string, unknown>) => ({ success: true, binding: { id: args.id, current_binding: args.binding } }),
  });
  await loadOnboardingStores(language);
  const { Onboarding, TRY_HEARD_MS } = await import("./Onboarding");
  const completed = vi.fn();
  const { host } = await mountPage(<Onboarding userId={null} onComplete={completed} />);
  await settle();
  const page = host.querySelector<HTMLElement>('[data-testid="onboarding"]')!;
  const click = async (el: Element | null) => {
    await act(async () => (el as HTMLButtonElement).click());
    await settle();
  };
  const byText = (text: string) => [...page.querySelectorAll("section button")].find((b) => b.textContent === text) ?? null;
  await click(page.querySelector('[data-testid="setup-solo"]'));
  await click(page.querySelector("section .qo-actions button:last-child")); // setup
  await click(page.querySelector("section .qo-actions button:last-child")); // permissions
  expect(page.dataset.step).toBe("shortcut");
  await click(byText(language === "fr" ? "Personnalisé" : "Custom"));
  await press("ControlLeft", "AltLeft", "KeyK");
  await settle();
  expect(page.querySelector('[data-testid="shortcut-preview"]')!.textContent).toBe("Ctrl + Alt + K");
  const status = () => page.querySelector<HTMLElement>('[data-testid="shortcut-try"]');
  return { page, backend, click, status, completed, TRY_HEARD_MS };
}

const TEXTS = {
  en: { waiting: "Press Ctrl + Alt + K now.", missed: "That was Ctrl + J. Press Ctrl + Alt + K.", heard: "Heard Ctrl + Alt + K" },
  fr: {
    waiting: "Appuyez maintenant sur Ctrl + Alt + K.",
    missed: "C\u2019\u00e9tait Ctrl + J. Appuyez sur Ctrl + Alt + K.",
    heard: "Entendu\u00a0: Ctrl + Alt + K",
  },
} as const;

describe("trying a custom shortcut during onboarding", () => {
  it.each(["en", "fr"] as const)("in %s, waits for the chosen keys, says it heard them, then goes on", async (language) => {
    const { page, backend, click, status, completed, TRY_HEARD_MS } = await customShortcutStep(language);
    const suspended = backend.calls("suspend_binding").length;
    const resumed = backend.calls("resume_binding").length;
    await click(page.querySelector('[data-testid="shortcut-try-start"]'));
    // The dictation shortcut in use is let go, so that the keys reach the page.
    expect(backend.calls("suspend_binding")).toHaveLength(suspended + 1);
    expect(status()?.textContent).toBe(TEXTS[language].waiting);
    expect(page.dataset.step).toBe("shortcut");

    await press("ControlLeft", "KeyJ");
    expect(status()?.dataset.phase).toBe("missed");
    expect(status()?.textContent).toBe(TEXTS[language].missed);
    expect(page.dataset.step).toBe("shortcut");

    // Pressed in another order, the keys still count, as soon as all are down.
    await key("keydown", "AltRight");
    await key("keydown", "ControlRight");
    await key("keydown", "KeyK");
    expect(status()?.dataset.phase).toBe("heard");
    expect(status()?.textContent).toBe(TEXTS[language].heard);
    expect(page.dataset.step).toBe("shortcut");
    await act(async () => new Promise((r) => setTimeout(r, TRY_HEARD_MS + 50)));
    await settle();
    expect(page.dataset.step).toBe("ready");
    expect(backend.calls("resume_binding")).toHaveLength(resumed + 1);

    // The shortcut that was tried is the one saved.
    await click(page.querySelector('[data-testid="onboarding-finish"]'));
    expect(backend.calls("change_binding")).toEqual([{ id: "transcribe", binding: "ctrl+alt+k" }]);
    expect(completed).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Escape", async () => press("Escape")],
    ["Stop", async (p: Awaited<ReturnType<typeof customShortcutStep>>) => p.click(p.page.querySelector('[data-testid="shortcut-try-stop"]'))],
    ["Back", async (p: Awaited<ReturnType<typeof customShortcutStep>>) => p.click(p.page.querySelector("section .qo-actions > button"))],
  ])("%s ends the try, gives the shortcut back and goes nowhere by itself", async (_, end) => {
    const p = await customShortcutStep("en");
    await p.click(p.page.querySelector('[data-testid="shortcut-try-start"]'));
    const resumed = p.backend.calls("resume_binding").length;
    await end(p);
    expect(p.status()).toBeNull();
    expect(p.backend.calls("resume_binding")).toHaveLength(resumed + 1);
    const step = p.page.dataset.step;
    await press("ControlLeft", "AltLeft", "KeyK");
    await act(async () => new Promise((r) => setTimeout(r, p.TRY_HEARD_MS + 50)));
    expect(p.page.dataset.step).toBe(step);
    expect(p.status()).toBeNull();
  });
});
