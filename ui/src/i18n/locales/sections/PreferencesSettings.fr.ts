import type preferencesSettingsEn from "./PreferencesSettings.en";

// Textes français de la section des réglages (settings.general, settings.advanced).
const preferencesSettings: typeof preferencesSettingsEn = {
  general: {
    language: {
      title: "Langue",
      description: "La langue dans laquelle vous dictez. Auto la détecte à chaque dictée.",
      searchPlaceholder: "Rechercher une langue...",
      noResults: "Aucune langue trouvée",
    },
  },
  advanced: {
    customWords: {
      title: "Mots personnalisés",
      description: "Noms, marques et termes que Quillora doit écrire à votre façon.",
      placeholder: "Ajouter un mot",
      add: "Ajouter",
      duplicate: "« {{word}} » existe déjà",
    },
  },
};

export default preferencesSettings;
