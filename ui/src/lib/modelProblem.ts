// The engine's words for a speech model it cannot load, in the page's language: the file
// and why for the forms the engine gives ("vocab.txt is larger than the 4 MiB it may have
// (5.0 MiB)", "encoder-model.int8.onnx is not a regular file"); other reasons (a file the
// engine read and refused) are shown as the engine wrote them.
import type { Translator } from "./userFacingError";

export const MODEL_UNUSABLE_CODE = "SPEECH_MODEL_UNUSABLE";
export const MODEL_UNUSABLE_BLOCKING = "MODEL_UNUSABLE";

const MODEL_FILES = ["nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "vocab.txt", "config.json"];

// The engine's error of a refused load starts "Failed to load model <id>: ".
const LOAD_PREFIX = /^(?:Transcription error: )?Failed to load model [^:]*: /;

// A size as the engine writes it ("4 MiB", "5.0 MiB") in the page's units.
function size(t: Translator, text: string): string {
  const bytes = /^(\d+) bytes$/.exec(text);
  if (bytes) return t("modelLoad.bytes", { defaultValue: "{{value}} bytes", value: bytes[1] });
  const found = /^(\d+(?:\.\d+)?) MiB$/.exec(text);
  if (!found) return text;
  return t("modelLoad.mebibytes", { defaultValue: "{{value}} MiB", value: found[1].replace(".", t("modelLoad.decimalPoint", { defaultValue: "." })) });
}

export function modelProblemText(t: Translator, detail: string): string {
  const reason = (detail ?? "").replace(LOAD_PREFIX, "");
  let found = /^(\S+) is not a regular file$/.exec(reason);
  if (found) return t("modelLoad.notRegular", { defaultValue: "{{file}} is not a regular file", file: found[1] });
  found = /^(\S+) is a link, not a regular file$/.exec(reason);
  if (found) return t("modelLoad.link", { defaultValue: "{{file}} is a link, not a regular file", file: found[1] });
  found = /^(\S+) is larger than the (.+) it may have \((.+)\)$/.exec(reason);
  if (found)
    return t("modelLoad.tooLarge", {
      defaultValue: "{{file}} is larger than the {{limit}} it may have ({{size}})",
      file: found[1],
      limit: size(t, found[2]),
      size: size(t, found[3]),
    });
  return reason;
}

// The model file an error names first, or "" when it names none.
export function modelFileOf(message: string): string {
  const text = message ?? "";
  let best = "";
  let at = Infinity;
  for (const file of MODEL_FILES) {
    const i = text.indexOf(file);
    if (i >= 0 && i < at) {
      best = file;
      at = i;
    }
  }
  return best;
}

// The pill's few words for a model that cannot load.
export function modelPillText(t: Translator, message: string): string {
  const file = modelFileOf(message);
  return file
    ? t("modelLoad.pill", { defaultValue: "Model cannot load: {{file}}", file })
    : t("modelLoad.pillNoFile", { defaultValue: "The speech model cannot load" });
}

// The home's line for a start-up status that says the model cannot load; null for the
// other statuses, which have a text of their own.
export function unusableModelLine(
  t: Translator,
  status: { reason: string; blockingReason?: string | null; detail?: string | null },
): string | null {
  if (status.reason !== "model_error" || status.blockingReason !== MODEL_UNUSABLE_BLOCKING) return null;
  return t("modelLoad.home", {
    defaultValue: "Dictation cannot start: the speech model cannot be loaded. {{reason}}.",
    reason: modelProblemText(t, status.detail ?? ""),
  });
}

// The same reason as a sentence of its own ("The speech model cannot be loaded: …."), for
// the places that tell how to install the model: a folder in place whose files cannot be
// used is not a missing model.
export function unusableModelNotice(
  t: Translator,
  status: { reason: string; blockingReason?: string | null; detail?: string | null } | null,
): string | null {
  if (!status || status.reason !== "model_error" || status.blockingReason !== MODEL_UNUSABLE_BLOCKING) return null;
  return t("modelLoad.notice", {
    defaultValue: "The speech model cannot be loaded: {{reason}}.",
    reason: modelProblemText(t, status.detail ?? ""),
  });
}
