// English texts of the settings section (settings.general, settings.advanced).
const preferencesSettings = {
  general: {
    language: {
      title: "Language",
      description: "The language you dictate in. Auto detects it for each dictation.",
      searchPlaceholder: "Search languages...",
      noResults: "No languages found",
    },
  },
  advanced: {
    customWords: {
      title: "Custom Words",
      description: "Names, brands and terms Quillora should spell your way.",
      placeholder: "Add a word",
      add: "Add",
      duplicate: '"{{word}}" already exists',
    },
  },
};

export default preferencesSettings;
