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
  // Rows and notes of this build's own: the recordings switch, the keyring notice and the
  // engine texts of a build whose only engine is the local one.
  keepRecordings: {
    title: "Keep recordings",
    description: "Keep the audio of each dictation with its history entry, so it can be played again.",
  },
  keyringUnavailable: {
    title: "Keyring unavailable",
    description:
      "The system keyring did not answer, so your sign-in and API keys can be neither read nor saved until Quillora restarts. Start or unlock the keyring, then restart Quillora.",
  },
  localEngine: {
    groupDescription: "How this build dictates: the speech model on this computer, with nothing sent elsewhere.",
    description: "This build dictates with the local engine: your words are recognised on this computer.",
    notePath: "Local path",
    note: "Audio is transcribed on this computer by the local speech model; nothing leaves it.",
    onlyEngine: "Local is how this build dictates.",
  },
};

export default preferencesSettings;
