import preferencesSettingsEn from "./sections/PreferencesSettings.en";
import diagnosticsSettingsEn from "./sections/DiagnosticsSettings.en";
import historySettingsEn from "./sections/HistorySettings.en";
import postProcessingSettingsEn from "./sections/PostProcessingSettings.en";
import dictationSettingsEn from "./sections/DictationSettings.en";
import { STARTUP_TEXTS } from "./startup";
// English texts: the initial and fallback language, shipped with the first modules.
const en = {
  common: {
    loading: "Loading...",
    retry: "Retry",
    cancel: "Cancel",
    close: "Close",
    // The name of the corner where notices show, read by assistive technology.
    notifications: "Notifications",
    delete: "Delete",
    reset: "Reset",
    duplicate: "Duplicate",
    moreInformation: "More information",
  },
  onboarding: {
    firstRunTitle: "Preparing dictation",
    firstRunSubtitle: "One-time local setup (~478 MB)",
    firstRun: {
      lastStep: "This is the last step before you can dictate.",
      statusConnecting: "Connecting...",
      statusStarting: "Starting download...",
      statusPreparing: "Preparing the model...",
      statusStalled: "stalled: no data for {{seconds}} s",
      errorActivateFailed: "The model could not be activated. Try again.",
      errorDownloadFailed: "The download could not start. Check your connection.",
    },
    firstUse: {
      steps: { setup: "Setup", permissions: "Permissions", shortcut: "Shortcut", install: "Install", ready: "Ready" },
      continue: "Continue",
      back: "Back",
      progress: "Setup progress",
      setup: {
        title: "How do you work?",
        continue: "Continue setup",
        solo: { tag: "Solo", title: "On my own", description: "Recaps for your own calls.", highlights: { one: "Fast recaps", two: "Your own vocabulary", three: "Private by default" } },
        agency: { tag: "Team", title: "With a team", description: "Recaps shared with your workspace.", highlights: { one: "Shared vocabulary", two: "Shared snippets", three: "Same outputs for everyone" } },
      },
      permissions: {
        title: "Permissions",
        mic: "Allow microphone",
        paste: "Allow paste",
        shortcut: "Enable shortcut",
        checking: "Checking...",
        granted: "Granted",
      },
      shortcut: {
        title: "Your dictation shortcut",
        custom: "Custom",
        recommended: "Recommended",
        capturing: "Press your keys...",
        conflict: "This shortcut is already used by another action.",
        useDefault: "Use default shortcut",
        tryIt: "Try it out",
      },
      install: {
        title: "Local dictation model",
        ready: "The model is ready.",
        byHand: "This build cannot download the model. Install it by hand as the README says (\u201cInstalling the speech model by hand\u201d), then dictate; you can go on now.",
      },
      ready: {
        title: "You're ready",
        path: "Setup",
        shortcut: "Shortcut",
        enter: "Enter Quillora",
        saving: "Saving shortcut...",
        saveError: "The shortcut could not be saved. Try again.",
        // The summary lines, each with the language's own spacing before its colon.
        pathLine: "Setup: {{path}}",
        shortcutLine: "Shortcut: {{shortcut}}",
      },
    },
  },
  // The title bar's buttons, named for assistive technology, and the text fields' context menu.
  titleBar: {
    toggleSidebar: "Toggle sidebar",
    minimize: "Minimize",
    maximize: "Maximize",
    close: "Close",
  },
  contextMenu: {
    copy: "Copy",
    cut: "Cut",
    paste: "Paste",
    selectAll: "Select all",
  },
  sidebar: {
    dictee: "Call recap",
    postProcessing: "CRM outputs",
    history: "Past recaps",
    settings: "Settings",
    debug: "Support",
    // The name of the sidebar's list of sections, read by assistive technology.
    navigation: "Sections",
  },
  home: {
    readiness: {
      ready: "Dictation can start now.",
      noModel: "Dictation cannot start yet: no speech model is installed. Install it by hand as the README says (\u201cInstalling the speech model by hand\u201d).",
      modelLoading: "The speech model is loading; dictation can start in a moment.",
      microphonePreparing: "The microphone is being prepared; dictation can start in a moment.",
      microphoneMissing: "Dictation cannot start: no microphone can be used. Check the microphone below.",
      modelError: "Dictation cannot start: the selected speech model cannot be found.",
    },
  },
  overlay: {
    // The pill's heading, read by assistive technology only.
    heading: "Dictation",
    pasteSuccess: "Text pasted ✓",
    transcribing: "Transcribing...",
    processing: "Processing...",
    cancelConfirm: "Esc again to cancel",
    cancelRecording: "Cancel recording",
    speechModelMissing: "No speech model installed \u2014 see the README",
    actionNeedsAccount: "Ctrl+{{key}} unavailable: no account service",
    actionNoProvider: "Ctrl+{{key}} unavailable: no AI provider",
    microphoneLost: "Microphone lost \u2014 dictation kept",
    storageFull: "Not kept in history: no space left in {{folder}}",
    // The pill of a paused dictation, and of one just cancelled.
    paused: "Paused",
    cancelled: "Cancelled",
    a11y: {
      recording: "Recording",
      transcribing: "Transcribing",
    },
  },
  auth: {
    showPassword: "Show password",
    hidePassword: "Hide password",
    showConfirmation: "Show confirmation",
    hideConfirmation: "Hide confirmation",
    sessionExpired: "Your session has expired. Please log in again.",
    confirmPassword: "Confirm password",
    errors: {
      passwordsDoNotMatch: "Passwords do not match.",
    },
    logout: "Sign out",
    unavailable: "Not available: this build has no account service.",
  },
  errors: {
    userFacing: {
      generic: "Something went wrong. Try again in a moment.",
      aiProviderMissing: "Turn on Quillora Cloud or set up an AI model in Actions to use this action.",
      emptySource: "Add some content or a transcript before running this action.",
      itemMissing: "This item no longer exists. Reload the list and try again.",
      aiActionFailed: "The AI action could not finish. Check your setup, then try again.",
      network: "Cannot connect. Check your internet access, then try again.",
      microphone: "Quillora cannot use the microphone. Check the permission and the selected microphone.",
      model: "Dictation could not be prepared. Check your connection and try again.",
      agent: "The assistant could not answer. Try again in a moment.",
      modelExtraction: "The model was downloaded but could not be unpacked. Try again, or install it by hand as the README says.",
      pasteNotTaken: "The window did not take the paste shortcut",
      pasteTargetGone: "The window to paste into is gone or lost the focus",
      pasteBusy: "Another paste was still in progress",
      pasteShuttingDown: "Quillora was closing",
      pasteClipboardUnwritable: "The clipboard could not be written",
      pasteNotTyped: "The text could not be typed into the window",
      pasteKeysNotSent: "The paste keys could not be sent",
      pasteScriptMissing: "No paste script is set in Settings",
      pasteScriptFailed: "The paste script failed",
    },
    actionable: {
      noModelLoaded: "No model is loaded. Go to Settings and download the Local dictation model.",
      speechModelMissing:
        "No speech model is installed. Put the files of {{model}} in {{folder}} (see \u201cInstalling the speech model by hand\u201d in the README), then dictate again.",
      speechModelMissingAnywhere: "No speech model is installed. See \u201cInstalling the speech model by hand\u201d in the README.",
      microphoneUnavailable: "Microphone could not be accessed. Check your system audio settings.",
      audioCaptureFailed: "Audio capture failed. Try a different microphone in Settings.",
      outOfMemory: "Not enough memory. Close other applications and try again.",
      recordingsUnwritable:
        "Recordings cannot be saved: the recordings folder cannot be written. Your dictations are kept in history without their audio.",
      generic: "{{detail}}",
      unknownPasteReason: "The text could not be pasted.",
      clipboardFormatsLost: "Pasted; your clipboard's {{kinds}} could not be restored.",
      clipboardOverLimit: "Pasted; your clipboard was too large to keep, only its text was restored.",
      clipboardKindImage: "image",
      clipboardKindFormatting: "formatting",
      clipboardKindFiles: "copied files",
      clipboardKindText: "text",
      clipboardKindOther: "other contents",
      clipboardKindsJoin: "{{first}} and {{last}}",
      microphoneLost: "The microphone was lost during the dictation; the dictation was kept.",
      microphoneLostIdle: "The microphone was lost. Check that it is connected, or choose another one in Settings.",
      shortcutPressedBeforeReady: "The shortcut was pressed before Quillora was ready; press it again to dictate.",
      storageFull:
        "No space left in {{folder}}: your dictations are pasted but no longer kept in history until space is freed.",
      // Runtime errors of the recogniser, the cloud and the microphone permission.
      cloudTranscriptionFailed: "Quillora Cloud could not transcribe on this PC. Check sign-in, internet access, then try again.",
      microphonePermissionDenied: "Microphone permission is blocked. Allow Quillora in your system privacy settings, then try again.",
      noSpeechDetected: "No usable speech was detected. Try again a little closer to the microphone, or check the selected input.",
      audioCapturedEmptyTranscript:
        "The microphone picked up audio, but the model returned no text. Try again with a shorter phrase, or switch to a more accurate model.",
      transcriptionPartial: "Only part of the dictation could be recovered. Try a shorter phrase or switch to a more accurate model.",
      transcriptionPartialRecovered: "Quillora recovered a partial dictation from the live preview. Check the pasted text before continuing.",
      noSpeechRecoveredFromPreview: "Quillora recovered text from the hidden live preview. Check the pasted text before continuing.",
    },
    actions: {
      openMicrophoneSettings: "Open microphone settings",
      openDictationSettings: "Check microphone",
      openPasteSettings: "Open paste settings",
    },
  },
  // The occasional tips that follow a runtime error seen again.
  hints: {
    runtime: {
      noSpeechDetected: "Tip: if this keeps happening, confirm the selected microphone and try one short sentence close to the mic.",
      audioCapturedEmptyTranscript: "Tip: Quillora heard audio, so try a shorter phrase or a more accurate model if this repeats.",
      micNotFound: "Tip: reselect your microphone in Settings, especially after unplugging or reconnecting a device.",
      micOpenFailed: "Tip: another app may be holding the microphone. Close meeting or recorder apps, then try again.",
      micPermissionDenied: "Tip: open system privacy settings and allow Quillora to use the microphone.",
      transcriptionPartial: "Tip: repeated partial results usually improve with shorter dictations or a quality model.",
      pasteFailed: "Tip: if paste keeps failing in this app, try another paste method in Settings.",
    },
  },
  warnings: {
    pasteFailed: "Paste failed",
    pasteFailedCopied: "Paste failed — text copied",
    pasteFailedDesc: "{{reason}} — the text is in your history; your clipboard was not changed.",
    pasteFailedDescCopied: "{{reason}} — the text is in your history and on your clipboard.",
    pasteFailedKept: "{{reason}} — the text is kept in your history.",
    copyText: "Copy",
    textCopied: "Text copied",
    runtimeIssue: "Transcription issue",
    runtimeFailure: "Transcription failed",
    microphoneLost: "Microphone lost",
    clipboardNotRestored: "Pasted — clipboard not fully restored",
    shortcutNotTaken: "Shortcut not taken",
    storageFullTitle: "History not saved",
  },
  commandMode: {
    recording: "Listening for a command… {{count}}s",
    processing: "Running the command…",
    errorTitle: "Command failed",
  },
  whisperMode: {
    errorTitle: "Whisper mode failed",
  },
  error: {
    boundary: {
      sectionMessage: "Something went wrong",
      retry: "Retry",
    },
  },
  appLanguage: {
    label: "Interface language",
    description: "The language of Quillora's windows.",
  },
  noTray: {
    minimisedTitle: "Quillora is still running",
    minimisedDescription:
      "With no tray icon to bring it back, the window was minimised instead of hidden. Quillora keeps running for your dictation shortcut.",
  },
  // The start-up's texts, shared with the main page's start (startup.ts).
  bootstrap: STARTUP_TEXTS.en,
  // A language-model answer set aside: the pill's words, the notice's title and reasons.
  answerGuard: {
    pill: "AI answer not used \u2014 your words were pasted",
    title: "AI answer not used",
    refused:
      "The AI refused or apologised instead of cleaning up your dictation: your words were pasted as you said them; its answer is in the history.",
    withoutDictation:
      "The AI's answer held none of your words: your words were pasted as you said them; its answer is in the history.",
    droppedWords:
      "The AI's answer left out words you said (\u201c{{words}}\u201d): your words were pasted as you said them; its answer is in the history.",
    inventedFacts:
      "The AI's answer added numbers you did not say (\u201c{{words}}\u201d): your words were pasted as you said them; its answer is in the history.",
    addedContent:
      "The AI's answer added words of its own (\u201c{{words}}\u201d): your words were pasted as you said them; its answer is in the history.",
    otherLanguage:
      "The AI answered in another language than the one you spoke: your words were pasted as you said them; its answer is in the history.",
  },
  settings: {
    ...preferencesSettingsEn,
    debug: diagnosticsSettingsEn,
    history: historySettingsEn,
    postProcessing: postProcessingSettingsEn,
    dictation: dictationSettingsEn,
  },
  // The agent panel: its heading, its thinking state and its buttons.
  agentPanel: {
    title: "AI Assistant",
    thinking: "Thinking\u2026",
    copy: "Copy",
    copied: "Copied!",
    dismiss: "Dismiss",
  },
  // Trying the dictation shortcut during onboarding.
  shortcutTry: {
    waiting: "Press {{keys}} now.",
    missed: "That was {{pressed}}. Press {{keys}}.",
    heard: "Heard {{keys}}",
    stop: "Stop",
  },
  // The home's notice while no speech model is installed.
  homeModel: {
    title: "No speech model installed",
    body: "Dictation starts as soon as the speech model's files are in this folder (see \u201cInstalling the speech model by hand\u201d in the README):",
    unusableTitle: "The speech model's files cannot be used",
    unusableBody: "Put the model's own files in this folder, as \u201cInstalling the speech model by hand\u201d in the README says:",
    open: "Open folder",
    openFailed: "The folder could not be opened. Open it from your file manager.",
  },
  modelLoad: {
    home: "Dictation cannot start: the speech model cannot be loaded. {{reason}}.",
    notice: "The speech model cannot be loaded: {{reason}}.",
    pill: "Model cannot load: {{file}}",
    pillNoFile: "The speech model cannot load",
    notRegular: "{{file}} is not a regular file",
    link: "{{file}} is a link, not a regular file",
    tooLarge: "{{file}} is larger than the {{limit}} it may have ({{size}})",
    mebibytes: "{{value}} MiB",
    bytes: "{{value}} bytes",
    decimalPoint: ".",
  },
  // The tray's copy with nothing to copy, a dictation made while Quillora's own window had
  // the focus, and an export format that cannot be written.
  controlNotices: {
    nothingToCopyTitle: "Nothing to copy yet",
    nothingToCopyDescription: "Your history is empty: dictate something first, then copy it from the tray.",
    ownWindowTitle: "Not pasted: Quillora's window had the focus",
    ownWindowReason: "Click in the window you want to write in before you dictate",
    exportFormatRefused: "This export format is not available. Choose another one.",
  },
};

export type TranslationTable = typeof en;
export default en;
