import type { Translator } from "../lib/userFacingError";
import { MODEL_UNUSABLE_CODE, modelProblemText } from "../lib/modelProblem";

export interface ActionableEntry {
  key: string;
  // Shown when the tables hold no text for the key.
  defaultText: string;
}

const entry = (key: string, defaultText: string): ActionableEntry => ({ key, defaultText });

const MIC_UNAVAILABLE = entry(
  "errors.actionable.microphoneUnavailable",
  "Microphone could not be accessed. Check your system audio settings.",
);
const CAPTURE_FAILED = entry("errors.actionable.audioCaptureFailed", "Audio capture failed. Try a different microphone in Settings.");
// Whether the text is on the clipboard is the "paste-failed" notice's to say.
const PASTE_FAILED = entry("warnings.pasteFailedKept", "{{reason}} — the text is kept in your history.");

// Actionable texts of runtime errors, by lower-cased error code.
export const ACTIONABLE_ERRORS: Readonly<Record<string, ActionableEntry>> = {
  no_model_loaded: entry(
    "errors.actionable.noModelLoaded",
    "No model is loaded. Go to Settings and download the Local dictation model.",
  ),
  // Told from the model and the folder the message names, in the page's language (see
  // speechModelPlace); without them, the text that names neither.
  speech_model_missing: entry("errors.actionable.speechModelMissing", "{{detail}}"),
  cloud_transcription_failed: entry(
    "errors.actionable.cloudTranscriptionFailed",
    "Quillora Cloud could not transcribe on this PC. Check sign-in, internet access, then try again.",
  ),
  microphone_unavailable: MIC_UNAVAILABLE,
  mic_not_found: MIC_UNAVAILABLE,
  mic_permission_denied: entry(
    "errors.actionable.microphonePermissionDenied",
    "Microphone permission is blocked. Allow Quillora in your system privacy settings, then try again.",
  ),
  mic_open_failed: CAPTURE_FAILED,
  audio_capture_failed: CAPTURE_FAILED,
  // Said when a dictation was running: without one, IDLE_TEXTS has the text.
  audio_stream_lost: entry("errors.actionable.microphoneLost", "The microphone was lost during the dictation; the dictation was kept."),
  // A shortcut pressed and let go before the program had registered its shortcuts.
  shortcut_pressed_before_ready: entry(
    "errors.actionable.shortcutPressedBeforeReady",
    "The shortcut was pressed before Quillora was ready; press it again to dictate.",
  ),
  out_of_memory: entry("errors.actionable.outOfMemory", "Not enough memory. Close other applications and try again."),
  recordings_unwritable: entry(
    "errors.actionable.recordingsUnwritable",
    "Recordings cannot be saved: the recordings folder cannot be written. Your dictations are kept in history without their audio.",
  ),
  no_speech_detected: entry(
    "errors.actionable.noSpeechDetected",
    "No usable speech was detected. Try again a little closer to the microphone, or check the selected input.",
  ),
  audio_captured_empty_transcript: entry(
    "errors.actionable.audioCapturedEmptyTranscript",
    "The microphone picked up audio, but the model returned no text. Try again with a shorter phrase, or switch to a more accurate model.",
  ),
  transcription_partial: entry(
    "errors.actionable.transcriptionPartial",
    "Only part of the dictation could be recovered. Try a shorter phrase or switch to a more accurate model.",
  ),
  transcription_partial_recovered: entry(
    "errors.actionable.transcriptionPartialRecovered",
    "Quillora recovered a partial dictation from the live preview. Check the pasted text before continuing.",
  ),
  no_speech_recovered_from_preview: entry(
    "errors.actionable.noSpeechRecoveredFromPreview",
    "Quillora recovered text from the hidden live preview. Check the pasted text before continuing.",
  ),
  paste_failed: PASTE_FAILED,
  paste_main_thread_dispatch_failed: PASTE_FAILED,
  storage_full: entry(
    "errors.actionable.storageFull",
    "No space left in {{folder}}: your dictations are pasted but no longer kept in history until space is freed.",
  ),
  // A language-model answer set aside; {{words}} are the words the message quotes.
  llm_answer_refused: entry("answerGuard.refused", "{{detail}}"),
  llm_answer_without_dictation: entry("answerGuard.withoutDictation", "{{detail}}"),
  llm_answer_dropped_words: entry("answerGuard.droppedWords", "{{detail}}"),
  llm_answer_invented_facts: entry("answerGuard.inventedFacts", "{{detail}}"),
  llm_answer_added_content: entry("answerGuard.addedContent", "{{detail}}"),
  llm_answer_other_language: entry("answerGuard.otherLanguage", "{{detail}}"),
};

// The words a set-aside answer's message quotes ("... words you said (“Acme”, “Berlin”): ..."),
// joined by commas, without their quotes.
export function quotedWords(message: string): string {
  return Array.from((message ?? "").matchAll(/\u201c([^\u201d]*)\u201d/g), (m) => m[1]).join(", ");
}

// The folder a "STORAGE_FULL" message names ("No space left in <folder>: dictations are
// pasted ..."); the whole message when it has another form.
export function storageFullFolder(message: string): string {
  const found = /^No space left in ([\s\S]+): dictations are pasted\b/.exec(message ?? "");
  return found ? found[1] : (message ?? "");
}

// The model and the folder a "SPEECH_MODEL_MISSING" message names ("No speech model is
// installed. Put the files of <model> in <folder> (see ..."); null when it names none.
export function speechModelPlace(message: string): { model: string; folder: string } | null {
  const found = /^No speech model is installed\. Put the files of ([\s\S]+?) in ([\s\S]+?) \(see /.exec(message ?? "");
  return found ? { model: found[1], folder: found[2] } : null;
}

const SPEECH_MODEL_MISSING_ANYWHERE = entry(
  "errors.actionable.speechModelMissingAnywhere",
  "No speech model is installed. See \u201cInstalling the speech model by hand\u201d in the README.",
);

export const GENERIC_ACTIONABLE = entry("errors.actionable.generic", "{{detail}}");

const PASTE_TIP = entry("hints.runtime.pasteFailed", "Tip: if paste keeps failing in this app, try another paste method in Settings.");

// Occasional tips of runtime errors, from the tables.
export const RUNTIME_TIPS: Readonly<Record<string, ActionableEntry>> = {
  no_speech_detected: entry(
    "hints.runtime.noSpeechDetected",
    "Tip: if this keeps happening, confirm the selected microphone and try one short sentence close to the mic.",
  ),
  audio_captured_empty_transcript: entry(
    "hints.runtime.audioCapturedEmptyTranscript",
    "Tip: Quillora heard audio, so try a shorter phrase or a more accurate model if this repeats.",
  ),
  mic_not_found: entry(
    "hints.runtime.micNotFound",
    "Tip: reselect your microphone in Settings, especially after unplugging or reconnecting a device.",
  ),
  mic_open_failed: entry(
    "hints.runtime.micOpenFailed",
    "Tip: another app may be holding the microphone. Close meeting or recorder apps, then try again.",
  ),
  mic_permission_denied: entry(
    "hints.runtime.micPermissionDenied",
    "Tip: open system privacy settings and allow Quillora to use the microphone.",
  ),
  transcription_partial: entry(
    "hints.runtime.transcriptionPartial",
    "Tip: repeated partial results usually improve with shorter dictations or a quality model.",
  ),
  paste_failed: PASTE_TIP,
  paste_main_thread_dispatch_failed: PASTE_TIP,
};

// The actionable text of a runtime error: `detail` and `reason` are filled with the
// given message (the caller passes the user-facing text for unknown codes).
// What kind of content a clipboard target holds, in the page's words.
function clipboardKind(t: Translator, target: string): string {
  const lower = target.toLowerCase();
  const kind = (key: string, defaultValue: string) => t(`errors.actionable.${key}`, { defaultValue });
  if (lower.startsWith("image/")) return kind("clipboardKindImage", "image");
  if (["text/html", "text/rtf", "application/rtf", "text/richtext"].includes(lower)) return kind("clipboardKindFormatting", "formatting");
  if (["text/uri-list", "x-special/gnome-copied-files", "application/x-kde-cutselection"].includes(lower))
    return kind("clipboardKindFiles", "copied files");
  if (["utf8_string", "string", "text", "compound_text"].includes(lower) || lower.startsWith("text/plain"))
    return kind("clipboardKindText", "text");
  return kind("clipboardKindOther", "other contents");
}

// The paste went in, but formats of the user's clipboard are gone: the backend names their
// targets after the last colon, or says the clipboard was over the limit.
function clipboardFormatsLostText(t: Translator, message: string): string {
  const at = message.lastIndexOf(":");
  if (message.includes("over the limit") || at < 0)
    return t("errors.actionable.clipboardOverLimit", { defaultValue: "Pasted; your clipboard was too large to keep, only its text was restored." });
  const kinds: string[] = [];
  for (const target of message.slice(at + 1).split(",").map((s) => s.trim()).filter(Boolean)) {
    const kind = clipboardKind(t, target);
    if (!kinds.includes(kind)) kinds.push(kind);
  }
  const named =
    kinds.length <= 1
      ? (kinds[0] ?? clipboardKind(t, ""))
      : t("errors.actionable.clipboardKindsJoin", {
          defaultValue: "{{first}} and {{last}}",
          first: kinds.slice(0, -1).join(", "),
          last: kinds[kinds.length - 1],
        });
  return t("errors.actionable.clipboardFormatsLost", { defaultValue: "Pasted; your clipboard's {{kinds}} could not be restored.", kinds: named });
}

export function actionableText(t: Translator, code: string, message: string, userFacingMessage: string): string {
  // A model that cannot load: the file and why, in the page's language where it can be.
  if ((code ?? "").toUpperCase() === MODEL_UNUSABLE_CODE)
    return t("modelLoad.notice", { defaultValue: "The speech model cannot be loaded: {{reason}}.", reason: modelProblemText(t, message) });
  const lower = (code ?? "").toLowerCase();
  if (lower === "clipboard_formats_lost") return clipboardFormatsLostText(t, message);
  if (lower === "speech_model_missing") {
    const place = speechModelPlace(message);
    const chosen = place ? ACTIONABLE_ERRORS[lower] : SPEECH_MODEL_MISSING_ANYWHERE;
    return t(chosen.key, { defaultValue: chosen.defaultText, detail: message, ...place });
  }
  const known = ACTIONABLE_ERRORS[lower];
  if (known)
    return t(known.key, {
      defaultValue: known.defaultText,
      detail: message,
      reason: message,
      folder: storageFullFolder(message),
      words: quotedWords(message),
    });
  return t(GENERIC_ACTIONABLE.key, {
    defaultValue: userFacingMessage,
    detail: userFacingMessage,
    reason: userFacingMessage,
  });
}

export function tipFor(t: Translator, code: string): string | undefined {
  const tip = RUNTIME_TIPS[(code ?? "").toLowerCase()];
  return tip ? t(tip.key, { defaultValue: tip.defaultText }) : undefined;
}

// Texts of the errors that happen with or without a dictation, for the time without one.
export const IDLE_TEXTS: Readonly<Record<string, ActionableEntry>> = {
  audio_stream_lost: entry(
    "errors.actionable.microphoneLostIdle",
    "The microphone was lost. Check that it is connected, or choose another one in Settings.",
  ),
};

// Titles of the runtime errors that say more than "Transcription issue".
export const RUNTIME_TITLES: Readonly<Record<string, ActionableEntry>> = {
  audio_stream_lost: entry("warnings.microphoneLost", "Microphone lost"),
  clipboard_formats_lost: entry("warnings.clipboardNotRestored", "Pasted — clipboard not fully restored"),
  shortcut_pressed_before_ready: entry("warnings.shortcutNotTaken", "Shortcut not taken"),
  llm_answer_refused: entry("answerGuard.title", "AI answer not used"),
  llm_answer_without_dictation: entry("answerGuard.title", "AI answer not used"),
  llm_answer_dropped_words: entry("answerGuard.title", "AI answer not used"),
  llm_answer_invented_facts: entry("answerGuard.title", "AI answer not used"),
  llm_answer_added_content: entry("answerGuard.title", "AI answer not used"),
  llm_answer_other_language: entry("answerGuard.title", "AI answer not used"),
};

// Runtime errors whose failure has a notice of its own (the "paste-failed" event, which
// knows where the text is): the runtime error is not told a second time.
export const TOLD_BY_OWN_NOTICE: ReadonlySet<string> = new Set(["paste_failed", "paste_main_thread_dispatch_failed"]);

// The pill's short words for a runtime error that reaches it while it shows, by
// lower-cased error code.
export const PILL_TEXTS: Readonly<Record<string, ActionableEntry>> = {
  audio_stream_lost: entry("overlay.microphoneLost", "Microphone lost \u2014 dictation kept"),
};

// The actionable text of a runtime error, told with or without a running dictation.
export function runtimeErrorText(
  t: Translator,
  code: string,
  message: string,
  userFacingMessage: string,
  duringDictation: boolean,
): string {
  const idle = duringDictation ? undefined : IDLE_TEXTS[(code ?? "").toLowerCase()];
  if (idle) return t(idle.key, { defaultValue: idle.defaultText, detail: message, reason: message });
  return actionableText(t, code, message, userFacingMessage);
}

// The pill's words for a runtime error, if it has any.
export function pillText(t: Translator, code: string): string | undefined {
  const known = PILL_TEXTS[(code ?? "").toLowerCase()];
  return known ? t(known.key, { defaultValue: known.defaultText }) : undefined;
}
