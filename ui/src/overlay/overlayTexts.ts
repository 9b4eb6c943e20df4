import { syncLanguageFromSettings, t } from "../i18n";
import { commands } from "../lib/bindings";
import type { Translator } from "../lib/userFacingError";

// What the pill needs once it shows something. The first frame is hidden, so these load
// with the first state (translations, the language setting, the command client) rather
// than with the page.
export interface OverlayTexts {
  t: Translator;
  sync: () => Promise<void>;
  cancel: () => Promise<unknown>;
  // Asks for the window size the pill takes (logical pixels).
  fit?: (width: number, height: number) => Promise<unknown>;
}

// Loaded with the pill's first state: its first frame is hidden and needs none of this.
export const overlayTexts: OverlayTexts = {
  t,
  sync: syncLanguageFromSettings,
  cancel: () => commands.cancelOperation(),
  fit: (width, height) => commands.fitRecordingOverlay(width, height),
};
