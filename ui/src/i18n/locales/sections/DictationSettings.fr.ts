import type dictationSettingsEn from "./DictationSettings.en";

// Textes français de la section de dictée (settings.dictation).
const dictationSettings: typeof dictationSettingsEn = {
  holdShort: "Tenir",
  level: {
    low: "Faible",
    good: "Bon",
    high: "Fort",
    unavailable: "Indisponible",
  },
};

export default dictationSettings;
