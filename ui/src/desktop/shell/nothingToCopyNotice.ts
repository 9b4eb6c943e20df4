import type { ToastApi } from "../../lib/toasts";
import type { Translator } from "../../lib/userFacingError";

// The backend says it when "Copy Last Transcript" (the tray's, or its shortcut) finds the
// history empty; it brings the main window up for it, so the notice is seen on any screen.
export function showNothingToCopy(t: Translator, toast: ToastApi) {
  toast.info(t("controlNotices.nothingToCopyTitle"), {
    description: t("controlNotices.nothingToCopyDescription"),
  });
}
