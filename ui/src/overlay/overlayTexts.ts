import { syncLanguageFromSettings, t } from "../i18n";
import { commands } from "../lib/bindings";
import type { OverlayTexts } from "./overlayState";

// Loaded with the pill's first state: its first frame is hidden and needs none of this.
export const overlayTexts: OverlayTexts = {
  t,
  sync: syncLanguageFromSettings,
  cancel: () => commands.cancelOperation(),
  fit: (width, height) => commands.fitRecordingOverlay(width, height),
};
