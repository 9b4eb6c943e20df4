// Each failure, from the events the backend sends for it, to the one notice the main
// window shows and the pill's words while it shows, in both languages. A failure is a
// row: append rows at the end of NOTICES.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createToastRules, type ToastRules } from "../desktop/shell/toastRules";
import { RecordingOverlay } from "../overlay/RecordingOverlay";
import { NOTICE_MS, pillDeps, type OverlayTexts } from "../overlay/overlayState";
import { fakeBackend } from "../test/testBackend";
import { mountPage, unmountPage } from "../test/page";
import { createLocalisation } from "./index";
import fr from "./locales/fr";

type Lang = "en" | "fr";
// An event as the backend sends it, or a wait of so many milliseconds.
type Step = [event: string, payload?: unknown] | number;

interface NoticeRow {
  failure: string;
  steps: Step[];
  // The main window's one notice, [title, description]; null when it tells nothing.
  page: Record<Lang, [string, string]> | null;
  // The pill's words at the end of the steps; null when it is hidden by then.
  pill: Record<Lang, string> | null;
}

const OP = 7;
const recording: Step[] = [
  ["show-overlay", "recording"],
  ["transcription-lifecycle", { state: "recording", operation_id: OP }],
];
// What a failed paste sends: the runtime error (which moves the operation to error), the
// paste's own notice, the operation's end, the pill hidden.
const failedPaste = (code: string, reason: string, copied: boolean): Step[] => [
  ...recording,
  ["transcription-lifecycle", { state: "pasting", operation_id: OP }],
  ["runtime-error", { code, stage: "paste", message: reason, recoverable: true, operation_id: OP }],
  ["transcription-lifecycle", { state: "error", operation_id: OP, detail: code }],
  ["paste-failed", { reason, copied_to_clipboard: copied, text: "Dear team, hello." }],
  ["transcription-lifecycle", { state: "error", operation_id: OP, detail: "paste-failed" }],
  ["hide-overlay"],
];
// A paste that went in while formats of the user's clipboard could not be kept: the notice
// beside it, then the dictation's end as a success.
const lostClipboardFormats = (message: string): Step[] => [
  ...recording,
  ["transcription-lifecycle", { state: "pasting", operation_id: OP }],
  ["runtime-error", { code: "CLIPBOARD_FORMATS_LOST", stage: "paste", message, recoverable: true, operation_id: OP }],
  ["transcription-lifecycle", { state: "completed", operation_id: OP, detail: "pasted" }],
  ["hide-overlay"],
];
const lostMicrophone = (operation_id: number | null): Step[] => [
  [
    "runtime-error",
    {
      code: "AUDIO_STREAM_LOST",
      stage: "capture",
      message: "The microphone is no longer available: it was unplugged, or the sound server stopped.",
      recoverable: true,
      operation_id,
    },
  ],
];

export const NOTICES: NoticeRow[] = [
  {
    failure: "a paste whose target window is gone",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: the target window is gone or lost the focus; the text was not pasted", false),
    page: {
      en: ["Paste failed", "The window to paste into is gone or lost the focus — the text is in your history; your clipboard was not changed."],
      fr: ["Échec du collage", "La fenêtre où coller a disparu ou a perdu le focus — le texte est dans l'historique ; le presse-papiers n'a pas été modifié."],
    },
    pill: null,
  },
  {
    failure: "a paste whose target window is gone, the text copied as a fallback",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: the target window is gone or lost the focus; the text was not pasted", true),
    page: {
      en: ["Paste failed — text copied", "The window to paste into is gone or lost the focus — the text is in your history and on your clipboard."],
      fr: ["Échec du collage — texte copié", "La fenêtre où coller a disparu ou a perdu le focus — le texte est dans l'historique et dans le presse-papiers."],
    },
    pill: null,
  },
  {
    failure: "paste keys a terminal did not take",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: the terminal did not take Ctrl+Shift+V; the text was left on the clipboard", true),
    page: {
      en: ["Paste failed — text copied", "The window did not take the paste shortcut — the text is in your history and on your clipboard."],
      fr: ["Échec du collage — texte copié", "La fenêtre n'a pas pris le raccourci de collage — le texte est dans l'historique et dans le presse-papiers."],
    },
    pill: null,
  },
  {
    failure: "paste keys a terminal did not take, the user's clipboard put back",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: the terminal did not take Ctrl+Shift+V", false),
    page: {
      en: ["Paste failed", "The window did not take the paste shortcut — the text is in your history; your clipboard was not changed."],
      fr: ["Échec du collage", "La fenêtre n'a pas pris le raccourci de collage — le texte est dans l'historique ; le presse-papiers n'a pas été modifié."],
    },
    pill: null,
  },
  {
    failure: "a paste the closing program could not run",
    steps: failedPaste("PASTE_MAIN_THREAD_DISPATCH_FAILED", "Failed to run paste on main thread: the main loop is shutting down", false),
    page: {
      en: ["Paste failed", "Quillora was closing — the text is in your history; your clipboard was not changed."],
      fr: ["Échec du collage", "Quillora était en train de se fermer — le texte est dans l'historique ; le presse-papiers n'a pas été modifié."],
    },
    pill: null,
  },
  {
    failure: "a paste that failed for a reason the page has no words for",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: xdo_send_keysequence returned 1", false),
    page: {
      en: ["Paste failed", "The text could not be pasted. — the text is in your history; your clipboard was not changed."],
      fr: ["Échec du collage", "Le texte n'a pas pu être collé. — le texte est dans l'historique ; le presse-papiers n'a pas été modifié."],
    },
    pill: null,
  },
  {
    failure: "the microphone lost during a dictation",
    steps: [...recording, 3000, ...lostMicrophone(OP)],
    page: {
      en: ["Microphone lost", "The microphone was lost during the dictation; the dictation was kept."],
      fr: ["Microphone perdu", "Le microphone a été perdu pendant la dictée ; la dictée a été conservée."],
    },
    pill: { en: "Microphone lost — dictation kept", fr: "Micro perdu — dictée conservée" },
  },
  {
    failure: "the microphone lost with no dictation running",
    steps: lostMicrophone(null),
    page: {
      en: ["Microphone lost", "The microphone was lost. Check that it is connected, or choose another one in Settings."],
      fr: ["Microphone perdu", "Le microphone a été perdu. Vérifiez qu'il est branché, ou choisissez-en un autre dans les paramètres."],
    },
    pill: null,
  },
  {
    failure: "a shortcut pressed and let go before Quillora was ready",
    steps: [
      [
        "runtime-error",
        {
          code: "SHORTCUT_PRESSED_BEFORE_READY",
          stage: "shortcut",
          message: "The shortcut ctrl+space was pressed before Quillora was ready; press it again to dictate.",
          recoverable: true,
          operation_id: null,
        },
      ],
    ],
    page: {
      en: ["Shortcut not taken", "The shortcut was pressed before Quillora was ready; press it again to dictate."],
      fr: ["Raccourci non pris en compte", "Le raccourci a été pressé avant que Quillora soit prêt ; pressez-le de nouveau pour dicter."],
    },
    pill: null,
  },
  {
    failure: "a dictation made while Quillora's own window had the focus",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: Quillora's own window has the focus; the text was not pasted", false),
    page: {
      en: ["Not pasted: Quillora's window had the focus", "Click in the window you want to write in before you dictate — the text is in your history; your clipboard was not changed."],
      fr: ["Non collé : la fenêtre de Quillora avait le focus", "Cliquez dans la fenêtre où écrire avant de dicter — le texte est dans l'historique ; le presse-papiers n'a pas été modifié."],
    },
    pill: null,
  },
  {
    failure: "a dictation made while Quillora's own window had the focus, the text copied as a fallback",
    steps: failedPaste("PASTE_FAILED", "Failed to paste transcription: Quillora's own window has the focus; the text was not pasted", true),
    page: {
      en: ["Not pasted: Quillora's window had the focus", "Click in the window you want to write in before you dictate — the text is in your history and on your clipboard."],
      fr: ["Non collé : la fenêtre de Quillora avait le focus", "Cliquez dans la fenêtre où écrire avant de dicter — le texte est dans l'historique et dans le presse-papiers."],
    },
    pill: null,
  },
  {
    failure: "a paste whose clipboard owner hung on its HTML and image",
    steps: lostClipboardFormats("Pasted; the clipboard's owner did not give, and cannot get back: text/html, image/png"),
    page: {
      en: ["Pasted — clipboard not fully restored", "Pasted; your clipboard's formatting and image could not be restored."],
      fr: ["Collé — presse-papiers pas entièrement rétabli", "Collé ; impossible de rétablir la mise en forme et l'image de votre presse-papiers."],
    },
    pill: null,
  },
  {
    failure: "a paste whose clipboard was over the limit",
    steps: lostClipboardFormats("Pasted; the clipboard held over the limit of 64 MiB: only its text comes back"),
    page: {
      en: ["Pasted — clipboard not fully restored", "Pasted; your clipboard was too large to keep, only its text was restored."],
      fr: ["Collé — presse-papiers pas entièrement rétabli", "Collé ; votre presse-papiers était trop volumineux, seul son texte a été rétabli."],
    },
    pill: null,
  },
];

const localisation = createLocalisation({ loaders: { fr: async () => ({ default: fr }) }, bridgePresent: () => false });

// The main window's toasts for the events the shell listens to.
function page() {
  const toast = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn(), loading: vi.fn(), dismiss: vi.fn() };
  const rules = createToastRules({
    t: localisation.t,
    toast,
    now: () => Date.now(),
    navigate: vi.fn(),
    openSystemUri: vi.fn(async () => false),
    writeClipboard: vi.fn(async () => undefined),
  });
  const on: Record<string, (r: ToastRules, p: never) => void> = {
    "runtime-error": (r, p) => r.runtimeError(p),
    "paste-failed": (r, p) => r.pasteFailed(p),
    "transcription-lifecycle": (r, p) => r.lifecycle(p),
  };
  return {
    emit: (event: string, payload: unknown) => on[event]?.(rules, payload as never),
    shown: () =>
      (["error", "warning", "info", "success"] as const).flatMap((kind) =>
        toast[kind].mock.calls.map((c) => [c[0], (c[1] as { description?: string } | undefined)?.description]),
      ),
  };
}

// The real pill, its words from the same tables.
async function pill() {
  const backend = fakeBackend();
  const texts: OverlayTexts = { t: localisation.t, sync: async () => {}, cancel: async () => {} };
  const deps = { ...pillDeps(() => Date.now(), async () => texts), listen: backend.listen as never };
  const { host } = await mountPage(<RecordingOverlay deps={deps} />);
  const el = () => host.querySelector<HTMLElement>("[data-testid=recording-overlay]")!;
  return {
    emit: (event: string, payload: unknown) => act(async () => backend.emit(event, payload)),
    // What it shows, or null while hidden.
    said: () => (el().dataset.visible === "true" ? host.querySelector("[data-testid=overlay-text]")!.textContent : null),
  };
}

async function run(steps: Step[], emit: (event: string, payload: unknown) => unknown) {
  for (const step of steps) {
    if (typeof step === "number") await act(async () => void (await vi.advanceTimersByTimeAsync(step)));
    else await emit(step[0], step[1]);
  }
}

describe.each(["en", "fr"] as Lang[])("notices in %s", (lang) => {
  beforeEach(async () => {
    vi.useFakeTimers();
    await localisation.changeAppLanguage(lang);
  });
  afterEach(() => {
    unmountPage();
    vi.useRealTimers();
  });

  it.each(NOTICES.map((row) => [row.failure, row] as const))("%s: one notice on the page", async (_, row) => {
    const p = page();
    await run(row.steps, p.emit);
    expect(p.shown()).toEqual(row.page ? [row.page[lang]] : []);
  });

  it.each(NOTICES.map((row) => [row.failure, row] as const))("%s: the pill's words", async (_, row) => {
    const p = await pill();
    await run(row.steps, p.emit);
    expect(p.said()).toBe(row.pill ? row.pill[lang] : null);
  });

  // The notice stands in for the timer a while; the timer it gives back counts from the
  // recording's start.
  it("gives the timer back after the pill's notice, counting from the start", async () => {
    const p = await pill();
    await run([...recording, 3000, ...lostMicrophone(OP), NOTICE_MS + 1000], p.emit);
    expect(p.said()).toBe(`0:${String(3 + NOTICE_MS / 1000 + 1).padStart(2, "0")}`);
  });
});
