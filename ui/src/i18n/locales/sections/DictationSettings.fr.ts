import type dictationSettingsEn from "./DictationSettings.en";

// Textes français de la section de dictée (settings.dictation).
const dictationSettings: typeof dictationSettingsEn = {
  holdShort: "Tenir",
  level: {
    low: "Faible",
    good: "Bon",
    high: "Fort",
    unavailable: "Indisponible",
    unknown: "Inconnu",
  },
  // Ce que fait chaque méthode de démarrage, dit sur sa carte.
  methods: {
    toggle: "Appuyez une fois pour démarrer, une seconde fois pour arrêter.",
    push_to_talk: "Maintenez le raccourci, relâchez pour arrêter.",
    always_on: "Le micro reste ouvert entre les dictées ; appuyez une fois pour démarrer, une seconde fois pour arrêter.",
  },
};

export default dictationSettings;
