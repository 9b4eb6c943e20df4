import type { PasteFailed, RuntimeErrorEvent } from "../../lib/bindings";
import type { ToastApi } from "../../lib/toasts";
import { userFacingError, type Translator } from "../../lib/userFacingError";
import { RUNTIME_TITLES, runtimeErrorText, tipFor, TOLD_BY_OWN_NOTICE } from "../../i18n/runtimeErrors";
import { isOwnWindowReason, pasteReasonText } from "../../i18n/pasteReasons";
import { isStorageFull, showStorageFull } from "./storageNotice";
import type { SectionId } from "./sections";

export const RUNTIME_DEDUPE_MS = 1500;
export const TIP_WINDOW_MS = 600000;
export const TIP_SPACING_MS = 1200000;
export const RUNTIME_TOAST_MS = 8000;
export const SUCCESS_HOLD_MS = 2000;
export const SUCCESS_TOAST_MS = 2000;
export const COMMAND_MODE_ID = "command-mode";
export const MIC_PRIVACY_URI = "ms-settings:privacy-microphone";
const TRANSCRIPTION_FALLBACK = "Un probleme de transcription est survenu. Reessayez.";

export interface ToastRuleDeps {
  t: Translator;
  toast: ToastApi;
  now: () => number;
  navigate: (section: SectionId) => void;
  // Opens a system address; false when it has no handler here.
  openSystemUri: (uri: string) => Promise<boolean>;
  // Puts a text on the system clipboard.
  writeClipboard: (text: string) => Promise<unknown>;
}

// What the toast reads of a "paste-failed" (`copied_to_clipboard`: whether the clipboard
// holds the dictation now).
export type PasteFailedPayload = Partial<PasteFailed>;

type ActionKind = "microphone" | "dictation" | "paste";
const ACTIONS: Record<string, ActionKind> = {
  mic_permission_denied: "microphone",
  microphone_unavailable: "microphone",
  mic_not_found: "dictation",
  mic_open_failed: "dictation",
  audio_capture_failed: "dictation",
  audio_stream_lost: "dictation",
  no_speech_detected: "dictation",
  audio_captured_empty_transcript: "dictation",
  cloud_transcription_failed: "dictation",
  paste_failed: "paste",
  paste_main_thread_dispatch_failed: "paste",
};

// What the toast reads of a "runtime-error" (`operation_id`: the dictation running then).
export type RuntimeErrorPayload = Partial<Pick<RuntimeErrorEvent, "code" | "message" | "recoverable" | "operation_id">>;

// The shell's toasts for backend events, with their dedupe, tip and countdown state.
export function createToastRules(deps: ToastRuleDeps) {
  const { t, toast, now } = deps;
  let lastKey: string | null = null;
  let lastAt = -Infinity;
  let lastRuntimeToastAt = -Infinity;
  const tips = new Map<string, { count: number; windowStart: number; lastTip: number | null }>();
  let countdown: ReturnType<typeof setInterval> | undefined;

  const action = (code: string) => {
    const kind = ACTIONS[code];
    if (kind === "microphone")
      return {
        label: t("errors.actions.openMicrophoneSettings", { defaultValue: "Open microphone settings" }),
        onClick: () => {
          // No system page answers this address on Linux: the dictation section instead.
          deps.openSystemUri(MIC_PRIVACY_URI).then(
            (opened) => opened || deps.navigate("dictee"),
            () => deps.navigate("dictee"),
          );
        },
      };
    if (kind === "dictation")
      return { label: t("errors.actions.openDictationSettings", { defaultValue: "Check microphone" }), onClick: () => deps.navigate("dictee") };
    if (kind === "paste")
      return { label: t("errors.actions.openPasteSettings", { defaultValue: "Open paste settings" }), onClick: () => deps.navigate("settings") };
    return undefined;
  };

  const tipShown = (code: string, at: number): boolean => {
    if (!tipFor(t, code)) return false;
    let entry = tips.get(code);
    if (!entry || at - entry.windowStart > TIP_WINDOW_MS) {
      entry = { count: 0, windowStart: at, lastTip: null };
      tips.set(code, entry);
    }
    entry.count += 1;
    if (entry.count < 2) return false;
    if (entry.lastTip !== null && at - entry.lastTip < TIP_SPACING_MS) return false;
    entry.lastTip = at;
    return true;
  };

  const stopCountdown = () => {
    if (countdown) clearInterval(countdown);
    countdown = undefined;
  };

  return {
    runtimeError(payload: RuntimeErrorPayload) {
      const at = now();
      const code = String(payload?.code ?? "");
      const message = String(payload?.message ?? "");
      const lower = code.toLowerCase();
      // One notice per failure: the one with a notice of its own is told there.
      if (TOLD_BY_OWN_NOTICE.has(lower)) return;
      const key = `${code}:${message}`;
      if (key === lastKey && at - lastAt < RUNTIME_DEDUPE_MS) return;
      lastKey = key;
      lastAt = at;
      if (isStorageFull(code)) {
        showStorageFull(t, toast, message);
        lastRuntimeToastAt = at;
        return;
      }
      const shown = userFacingError(message, t, "transcription", TRANSCRIPTION_FALLBACK);
      const duringDictation = payload?.operation_id !== undefined && payload?.operation_id !== null;
      let text = runtimeErrorText(t, lower, message, shown, duringDictation);
      if (tipShown(lower, at)) text = `${text}\n${tipFor(t, lower)}`;
      const options = { description: text, duration: RUNTIME_TOAST_MS, action: action(lower) };
      const title = RUNTIME_TITLES[lower];
      if (title) toast.warning(t(title.key, { defaultValue: title.defaultText }), options);
      else if (payload?.recoverable) toast.warning(t("warnings.runtimeIssue", { defaultValue: "Transcription issue" }), options);
      else toast.error(t("warnings.runtimeFailure", { defaultValue: "Transcription failed" }), options);
      lastRuntimeToastAt = at;
    },

    // Says where the dictation is (the history, and the clipboard only when it is there)
    // and offers to put it on the clipboard.
    pasteFailed(payload: PasteFailedPayload) {
      const reason = pasteReasonText(t, payload?.reason);
      const copied = payload?.copied_to_clipboard === true;
      // Quillora's own window in front is no failure of the paste: a warning that says
      // where the words are and how to paste the next ones.
      const ownWindow = isOwnWindowReason(payload?.reason);
      const title = ownWindow
        ? t("controlNotices.ownWindowTitle")
        : copied
          ? t("warnings.pasteFailedCopied")
          : t("warnings.pasteFailed");
      const text = typeof payload?.text === "string" ? payload.text : "";
      (ownWindow ? toast.warning : toast.error)(title, {
        description: t(copied ? "warnings.pasteFailedDescCopied" : "warnings.pasteFailedDesc", { reason }),
        duration: RUNTIME_TOAST_MS,
        action: text
          ? {
              label: t("warnings.copyText", { defaultValue: "Copy" }),
              onClick: () => {
                deps.writeClipboard(text).then(
                  () => toast.success(t("warnings.textCopied", { defaultValue: "Text copied" }), { duration: SUCCESS_TOAST_MS }),
                  () => undefined,
                );
              },
            }
          : undefined,
      });
    },

    lifecycle(payload: { state?: string }) {
      if (payload?.state !== "completed") return;
      if (now() - lastRuntimeToastAt < SUCCESS_HOLD_MS) return;
      toast.success(t("overlay.pasteSuccess", { defaultValue: "Text pasted ✓" }), { duration: SUCCESS_TOAST_MS });
    },

    commandModeStarted(payload: { max_duration_secs?: number } | null) {
      stopCountdown();
      let count = typeof payload?.max_duration_secs === "number" ? payload.max_duration_secs : 8;
      const show = () => toast.loading(t("commandMode.recording", { count }), { id: COMMAND_MODE_ID, duration: null });
      show();
      countdown = setInterval(() => {
        if (count <= 0) return stopCountdown();
        count -= 1;
        show();
        if (count <= 0) stopCountdown();
      }, 1000);
    },

    commandModeProcessing() {
      stopCountdown();
      toast.loading(t("commandMode.processing"), { id: COMMAND_MODE_ID, duration: null });
    },

    commandModeFinished() {
      stopCountdown();
      toast.dismiss(COMMAND_MODE_ID);
    },

    commandModeError(payload: { message?: string } | null) {
      stopCountdown();
      toast.dismiss(COMMAND_MODE_ID);
      toast.error(t("commandMode.errorTitle"), {
        description: userFacingError(payload?.message ?? "", t, "transcription"),
        duration: 6000,
      });
    },

    whisperModeError(payload: unknown) {
      toast.error(t("whisperMode.errorTitle"), { description: userFacingError(payload, t, "transcription"), duration: 6000 });
    },

    dispose: stopCountdown,
  };
}

export type ToastRules = ReturnType<typeof createToastRules>;
