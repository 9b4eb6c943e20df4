import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBackend, PageHost } from "../../test/page";
import { CAPTURED as T, diagnosticsSnapshot } from "../../test/diagnosticsSnapshot";
import { unnamedControls } from "../../test/a11y";

// The first render of a test loads the section's modules, which a loaded machine takes its time over.
vi.setConfig({ testTimeout: 30_000 });

(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = "Europe/Paris";

const snapshot = (errors = 0) =>
  diagnosticsSnapshot({
    recent_errors: Array.from({ length: errors }, (_, i) => ({ code: `c${i}`, stage: "paste", message: `m${i}`, timestamp_ms: T - 5000 + i })),
    loaded_model_id: null,
    loaded_model_name: null,
    selected_language: "fr",
    selected_microphone: "USB Mic",
  });

describe("support page", () => {
  let page: PageHost | undefined;
  let backend: ReturnType<typeof installBackend>;
  let saveAnswer: string | null;

  const mount = async (reached: boolean | null = true, accountService = true) => {
    const { DiagnosticsPage } = await import("./DiagnosticsSettings");
    const { i18n } = await import("../../i18n");
    const { I18nextProvider } = await import("react-i18next");
    const { createElement } = await import("react");
    page = new PageHost();
    const deps = { random: () => 0.5, supportMailbox: "help@example.com", cloudHost: "api.example.com", reached: () => reached, accountService };
    await page.render(createElement(I18nextProvider, { i18n }, createElement(DiagnosticsPage, { deps })));
  };

  beforeEach(async () => {
    vi.resetModules();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    saveAnswer = "/home/ann/Documents/quillora-diagnostics.json";
    backend = installBackend({
      get_runtime_diagnostics: () => snapshot(1),
      get_log_dir_path: "/home/ann/.local/share/com.quillora.desktop/logs",
      get_app_dir_path: "/home/ann/.local/share/com.quillora.desktop",
      get_app_settings: { log_level: "info", bindings: {} },
      get_default_settings: {},
      check_custom_sounds: { start: false, stop: false },
      export_runtime_diagnostics: null,
      export_support_package: null,
      submit_voice_feedback_command: { id: "f1" },
      "plugin:dialog|save": () => saveAnswer,
      "plugin:clipboard|write_text": null,
      "plugin:opener|open_url": null,
    });
  });

  afterEach(async () => {
    page?.unmount();
    page = undefined;
    vi.useRealTimers();
  });

  const q = (id: string) => page!.byTestId(id);
  const click = (id: string) => act(async () => q(id).click());
  const type = async (id: string, text: string) => {
    const el = q(id) as HTMLInputElement | HTMLTextAreaElement;
    await act(async () => {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };

  it.each([
    ["en", "Completed", "Before you send"],
    ["fr", "Terminé", ""],
  ])("in %s, names the state in the page's language, an empty model as a dash, and draws the checklist's boxes", async (language, state) => {
    backend.handlers.get_runtime_diagnostics = () => ({ ...snapshot(0), lifecycle_state: "completed", selected_model: "", loaded_model_name: null });
    const { changeAppLanguage } = await import("../../i18n");
    await changeAppLanguage(language);
    try {
      await mount();
      await act(async () => {});
      expect(q("diag-lifecycle").textContent).toBe(state);
      expect(q("diag-model").textContent).toBe("\u2014");
      const checklist = page!.host.querySelectorAll('[role="checkbox"]');
      expect(checklist.length).toBeGreaterThan(0);
      for (const box of checklist) {
        expect(box.textContent).not.toMatch(/[\u2610\u2611]/);
        expect(box.querySelector(".qc-box")?.getAttribute("data-checked")).toBe(String(box.getAttribute("aria-checked")));
      }
    } finally {
      await changeAppLanguage("en");
    }
  });

  it("names every control for assistive technology", async () => {
    await mount();
    expect(unnamedControls(page!.host)).toEqual([]);
  });

  it("refreshes on display, shows health, paths and the status that clears after 3.5 s", async () => {
    await mount();
    expect(backend.calls("get_runtime_diagnostics")).toHaveLength(1);
    expect(q("diag-snapshot-id").textContent).toBe("snap_20260305_09h07_iiiiii");
    expect(q("diag-health").textContent).toBe("Attention recommended");
    expect(q("diag-status").textContent).toBe("Snapshot refreshed");
    // The backend's level name, in the page's words.
    expect(q("diag-input-level").textContent).toBe("Healthy");
    expect(q("path-settings").textContent).toContain("/home/ann/.local/share/com.quillora.desktop/settings_store.json");
    expect(q("path-models").textContent).toContain("/home/ann/.local/share/com.quillora.desktop/models");
    expect(q("path-logs").textContent).toContain("/logs");
    await act(async () => void vi.advanceTimersByTime(3499));
    expect(q("diag-status").textContent).toBe("Snapshot refreshed");
    await act(async () => void vi.advanceTimersByTime(1));
    expect(q("diag-status").textContent).toBe("");
  });

  it("copies the summary of the snapshot taken on display without capturing again", async () => {
    await mount();
    await click("diag-copy-summary");
    expect(backend.calls("get_runtime_diagnostics")).toHaveLength(1);
    expect(backend.calls("plugin:clipboard|write_text")[0]).toEqual({ text: expect.stringMatching(/^Quillora 0\.7\.25\nLifecycle: idle\n/) });
    expect(q("diag-status").textContent).toBe("Summary copied");
  });

  it.each([
    ["a chosen path", "/home/ann/Documents/q.json", 1, "Snapshot exported"],
    ["a cancelled dialog", null, 0, ""],
  ])("exports JSON after %s", async (_name, answer, exports, status) => {
    await mount();
    await act(async () => void vi.advanceTimersByTime(4000));
    saveAnswer = answer;
    await click("diag-export-json");
    expect(backend.calls("plugin:dialog|save")[0]).toEqual({ options: { defaultPath: "quillora-diagnostics.json", filters: [{ name: "JSON", extensions: ["json"] }] } });
    expect(backend.calls("export_runtime_diagnostics")).toEqual(answer ? [{ path: answer }] : []);
    expect(backend.calls("export_runtime_diagnostics")).toHaveLength(exports);
    expect(q("diag-status").textContent).toBe(status);
  });

  it("exports the support package with the report of the page's snapshot and ticket", async () => {
    await mount();
    saveAnswer = "/home/ann/Documents/quillora-support-package.zip";
    await type("ticket-summary", "Paste fails");
    await click("diag-export-package");
    const call = backend.calls("export_support_package")[0]!;
    expect(call.path).toBe(saveAnswer);
    expect(call.supportReport).toMatch(/^Quillora support report\n=+\n\nIssue summary: Paste fails\n/);
    expect(call.supportReport).toContain("\nRecent errors:\n- [paste] c0: m0");
    expect(backend.calls("plugin:dialog|save")[0]).toMatchObject({ options: { defaultPath: "quillora-support-package.zip" } });
  });

  it("shows an export failure as its user-facing text", async () => {
    backend.handlers.export_runtime_diagnostics = () => {
      throw "Connection timed out";
    };
    await mount();
    await click("diag-export-json");
    expect(q("diag-status").textContent).toBe("Cannot connect. Check your internet access, then try again.");
  });

  it("opens a mail to the support mailbox with the subject and body encoded", async () => {
    await mount();
    await type("ticket-steps", "Dictated & pasted");
    await click("diag-send");
    const [{ url }] = backend.calls("plugin:opener|open_url") as { url: string }[];
    expect(url.startsWith("mailto:help@example.com?subject=Quillora%20support%20request&body=")).toBe(true);
    const body = decodeURIComponent(url.split("&body=")[1]);
    expect(body).toContain("What I was doing when the issue happened:\nDictated & pasted\n");
    expect(q("diag-status").textContent).toBe("Email draft opened");
  });

  it.each([
    [true, "good", "Connected"],
    [false, "warning", "Check"],
    [null, "warning", "Check"],
  ])("the cloud row with the last account request reached=%s", async (reached, tone, value) => {
    await mount(reached);
    expect(q("diag-row-cloud").dataset.tone).toBe(tone);
    expect(q("diag-row-cloud").textContent).toContain(value);
    expect(q("diag-row-cloud").textContent).toContain("api.example.com");
  });

  it("says the cloud row is unavailable, not failing, without an account service", async () => {
    await mount(null, false);
    expect(q("diag-row-cloud").dataset.tone).toBe("good");
    expect(q("diag-row-cloud").textContent).toContain("this build has no account service");
    expect(q("diag-row-cloud").textContent).not.toContain("Check");
  });

  it("filters events; warn always shows the empty message", async () => {
    await mount();
    expect(page!.host.querySelectorAll(".qx-event")).toHaveLength(3);
    await click("filter-error");
    expect(page!.host.querySelectorAll(".qx-event")).toHaveLength(1);
    await click("filter-warn");
    expect(q("events-empty").textContent).toBe("No events for this filter.");
  });

  it("saves voice feedback with cleaned tags, clears the fields and hides the message after 3 s", async () => {
    await mount();
    expect((q("feedback-save") as HTMLButtonElement).disabled).toBe(true);
    await type("feedback-expected", "Bonjour Anne");
    await type("feedback-actual", "Bonjour âne");
    await type("feedback-tags", " a , ,b ");
    await click("feedback-keep-audio");
    await click("feedback-save");
    expect(backend.calls("submit_voice_feedback_command")).toEqual([
      { input: { expected_text: "Bonjour Anne", actual_text: "Bonjour âne", notes: null, selected_language: null, tags: ["a", "b"], keep_audio_reference: true } },
    ]);
    expect(q("feedback-message").textContent).toBe("Voice feedback saved");
    expect((q("feedback-expected") as HTMLTextAreaElement).value).toBe("");
    expect((q("feedback-keep-audio") as HTMLInputElement).checked).toBe(false);
    await act(async () => void vi.advanceTimersByTime(3000));
    expect(q("feedback-message")).toBeNull();
  });
});

describe("support page texts", () => {
  // The model row's value, the ticket's hints and the voice lab's labels are read from both
  // tables: the English page never shows the French words, nor the French page English ones.
  it.each([
    ["diag", "installed", "Installed", "Installé"],
    ["diag", "notInstalled", "Not installed", "Non installé"],
    ["overview.support", "summaryHint", "5\u201310 words", "5 à 10 mots"],
    ["overview.support", "stepsHint", "steps to reproduce", "étapes pour reproduire"],
    ["overview.support", "expectedHint", "expected behavior", "comportement attendu"],
    ["voiceFeedback", "expectedLabel", "What you meant to say", "Ce que vous vouliez dire"],
    ["voiceFeedback", "notesHint", "context", "contexte"],
    ["voiceFeedback", "languageLabel", "Language", "Langue"],
  ])("%s.%s reads %j in English and %j in French", async (group, key, english, french) => {
    const { default: en } = await import("../../i18n/locales/en");
    const { default: fr } = await import("../../i18n/locales/fr");
    const at = (table: unknown) => [...group.split("."), key].reduce<unknown>((node, part) => (node as Record<string, unknown>)?.[part], table);
    expect(at(en.settings.debug)).toBe(english);
    expect(at(fr.settings.debug)).toBe(french);
  });

});
