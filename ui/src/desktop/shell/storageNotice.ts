import type { ToastApi } from "../../lib/toasts";
import type { Translator } from "../../lib/userFacingError";
import { actionableText } from "../../i18n/runtimeErrors";

// The runtime error of a dictation pasted but not kept in history for lack of space.
export const STORAGE_FULL = "storage_full";
export const STORAGE_NOTICE_MS = 8000;

export function isStorageFull(code: unknown): boolean {
  return String(code ?? "").toLowerCase() === STORAGE_FULL;
}

// The one notice of a full data folder, naming it, on whichever page the main window shows.
export function showStorageFull(t: Translator, toast: ToastApi, message: string) {
  toast.warning(t("warnings.storageFullTitle", { defaultValue: "History not saved" }), {
    description: actionableText(t, STORAGE_FULL, message, message),
    duration: STORAGE_NOTICE_MS,
  });
}
