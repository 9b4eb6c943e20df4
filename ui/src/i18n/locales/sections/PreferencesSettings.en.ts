// English texts of the settings section (settings.general, settings.advanced).
const preferencesSettings = {
  // The section's own rows, its header and its group names.
  page: {
    header: "Settings",
    groups: { general: "General", dictation: "Dictation", data: "Data & privacy", support: "Support & maintenance", reset: "Reset" },
    appLanguage: { title: "App language", description: "Change the Quillora interface language. Restart required to apply everywhere." },
    launchAtStartup: { title: "Launch at startup", description: "Start Quillora in the background when you sign in." },
    recordingOverlay: { title: "Recording overlay", description: "Show a small status overlay while dictating." },
    spokenLanguage: { title: "Spoken language", description: "Auto detects the language automatically." },
    languages: { auto: "Auto", en: "English", fr: "French" },
    customWords: { title: "Custom words", description: "Quillora will correct similar words to match your list." },
    cloud: { title: "Quillora Cloud", active: "Active", inactive: "Inactive", description: "AI post-processing on our servers: rewrite, punctuate, and correct." },
    transcribeFile: { title: "Transcribe a file", description: "Import a WAV or FLAC file and copy the transcription." },
    exportData: { title: "Export my data", description: "Download all your transcriptions as TXT, CSV, Markdown or JSON." },
    localTranscription: { title: "Local/offline transcription", description: "Only open this for privacy, offline use, or support." },
    troubleshooting: { title: "Troubleshooting help", description: "Open a page with useful details if you need to report a problem.", open: "Open" },
    supportLog: { title: "Support log", description: "Enable only if support asks you to. Keep disabled during normal use." },
    clearHistory: { title: "Clear all history", description: "Delete all transcriptions, audio files, and statistics." },
    resetSettings: {
      title: "Reset settings",
      description: "Restore all settings to defaults. Your profiles are not touched.",
      button: "Reset",
      confirm: "Reset all settings to default values?",
    },
    updateFailed: "Failed to update setting.",
  },
  // The transcription engine panel.
  engine: {
    title: "Transcription engine",
    cloudDescription: "Quillora Cloud is the default quality path. Local is only for privacy, offline use, or specific customer requirements.",
    cloudIncluded: "Included with account - no user API key",
    local: "Local",
    cloudNoteTitle: "Cloud path",
    cloudNote: "Audio is transcribed on Quillora servers using the signed-in account. Provider keys and model routing stay server-side.",
    keepLocal: "Keep Local installed only when you need offline/private fallback.",
    download: "Download local",
    uninstall: "Uninstall local",
    confirm: "Confirm",
    notInstalled: "Local model not installed yet",
    preparing: "Preparing local model... {{progress}}",
    ready: "Ready",
    megabytes: "{{value}} MB",
    gigabytes: "{{value}} GB",
    decimalPoint: ".",
  },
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
