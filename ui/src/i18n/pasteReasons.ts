import { looksTechnical, type Translator } from "../lib/userFacingError";
import type { ActionableEntry } from "./runtimeErrors";

interface PasteReason extends ActionableEntry {
  // Every word must be in the backend's reason (lower case) for the entry to apply.
  words: string[];
}

const reason = (words: string[], key: string, defaultText: string): PasteReason => ({ words, key, defaultText });

// The paste's own reasons, in the page's words, by what the backend's reason says; the
// first entry that matches applies.
export const PASTE_REASONS: readonly PasteReason[] = [
  reason(["own window has the focus"], "controlNotices.ownWindowReason", "Click in the window you want to write in before you dictate"),
  reason(["target window is gone"], "errors.userFacing.pasteTargetGone", "The window to paste into is gone or lost the focus"),
  reason(["terminal did not take"], "errors.userFacing.pasteNotTaken", "The window did not take the paste shortcut"),
  reason(["another paste is still in progress"], "errors.userFacing.pasteBusy", "Another paste was still in progress"),
  reason(["main loop is shutting down"], "errors.userFacing.pasteShuttingDown", "Quillora was closing"),
  reason(["external script path is not configured"], "errors.userFacing.pasteScriptMissing", "No paste script is set in Settings"),
  reason(["external script"], "errors.userFacing.pasteScriptFailed", "The paste script failed"),
  reason(["send text directly"], "errors.userFacing.pasteNotTyped", "The text could not be typed into the window"),
  reason(["clipboard"], "errors.userFacing.pasteClipboardUnwritable", "The clipboard could not be written"),
  reason(["failed to press"], "errors.userFacing.pasteKeysNotSent", "The paste keys could not be sent"),
];

// The backend's reason without the words that only say a paste failed.
const PREFIXES = ["failed to paste transcription:", "failed to run paste on main thread:"];

// Whether the paste found one of Quillora's own windows in front: nothing went wrong
// with the paste itself, the words just had nowhere to go.
export function isOwnWindowReason(backendReason: unknown): boolean {
  return typeof backendReason === "string" && backendReason.toLowerCase().includes("own window has the focus");
}

// Why a paste failed, in the page's language: a reason the table knows in its words, a
// plain sentence as it is, anything technical as "the text could not be pasted".
export function pasteReasonText(t: Translator, backendReason: unknown): string {
  let text = typeof backendReason === "string" ? backendReason.trim() : "";
  const prefix = PREFIXES.find((p) => text.toLowerCase().startsWith(p));
  if (prefix) text = text.slice(prefix.length).trim();
  const lower = text.toLowerCase();
  const known = PASTE_REASONS.find((r) => r.words.every((w) => lower.includes(w)));
  if (known) return t(known.key, { defaultValue: known.defaultText });
  if (text && !looksTechnical(text)) return text;
  return t("errors.actionable.unknownPasteReason", { defaultValue: "The text could not be pasted." });
}
