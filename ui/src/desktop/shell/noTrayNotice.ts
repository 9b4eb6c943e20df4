import type { ToastApi } from "../../lib/toasts";
import type { Translator } from "../../lib/userFacingError";

// The backend says it once a run, when closing the main window minimised it because no
// tray can hold it. The window is minimised meanwhile, so the notice waits there until
// the user dismisses it.
export function showMinimisedWithoutTray(t: Translator, toast: ToastApi) {
  toast.info(t("noTray.minimisedTitle"), {
    description: t("noTray.minimisedDescription"),
    duration: null,
  });
}
