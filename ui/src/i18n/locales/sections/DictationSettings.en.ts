// English texts of the dictation section (settings.dictation): the words of this build's own
// in its hero and its microphone level.
const dictationSettings = {
  // The hero: what the section is for, its three steps, its example and the microphone card.
  hero: {
    status: "Post-call workflow",
    title: "Speak a quick call recap,",
    titleEm: "get CRM notes + follow-up",
    lead: "After a sales or customer call, press the shortcut and talk for 20 seconds. Quillora prepares the CRM note, next steps, and follow-up text ready to paste.",
    pressAfterCall: "Press after call",
    stepClick: "1. Click in CRM or email",
    stepPress: "2. Press the shortcut",
    stepSay: "3. Say the recap",
    example: "\u201cCall with L\u00e9a from Brightwave: budget confirmed, she wants a demo Thursday with purchasing, send the pricing sheet today.\u201d",
    checkMic: "Check mic",
    stopMicTest: "Stop mic test",
    seeOutputs: "See CRM outputs",
    input: "Input",
    level: "Level",
  },
  tabs: {
    setup: "Call recap setup",
    terms: "Names & terms",
  },
  shortcutGroup: {
    title: "Shortcut & paste",
    shortcut: "Recap shortcut",
    shortcutDescription: "Press after a call to capture your recap at the cursor.",
    changeShortcut: "Click to change shortcut",
    autoInsert: "Auto-insert at cursor",
    autoInsertDescription: "Transcribed text is pasted where you type. Disable to copy to the clipboard.",
  },
  microphone: {
    title: "Microphone",
    test: "Test \u2192",
    stop: "Stop \u2192",
    input: "Input audio",
    detected: "{{microphone}} \u2014 detected automatically.",
    // The pseudo-device that follows the system's choice, and the marks in the menu.
    systemDefault: "Default",
    defaultMicrophone: "Default microphone",
    unknownMicrophone: "Microphone",
    defaultMark: "{{name}} (default)",
  },
  startMethod: {
    title: "Start method",
    toggle: "Toggle",
    push_to_talk: "Push to talk",
    always_on: "Always on",
  },
  spokenLanguage: {
    title: "Spoken language",
    description: "Quillora can detect automatically, or stay on one language.",
    auto: "Auto",
    en: "English",
    fr: "French",
  },
  outputs: {
    title: "After-call outputs",
    description: "Turn a recap into a CRM note, next steps, follow-up email, or polished customer update.",
    open: "Open CRM actions",
  },
  replacements: {
    title: "My replacements",
    manageAll: "Manage all \u2192",
    empty: "No replacements yet. Add proper names, acronyms, or corrections.",
    heard: "Quillora hears...",
    replaceWith: "Replace with...",
    add: "Add",
    bothRequired: "Both fields are required.",
    addFailed: "The replacement could not be added.",
  },
  holdShort: "Hold",
  level: {
    low: "Low",
    good: "Good",
    high: "Strong",
    unavailable: "Unavailable",
    unknown: "Unknown",
  },
  // What each start method does, said on its card.
  methods: {
    toggle: "Press once to start, press again to stop.",
    push_to_talk: "Hold the shortcut, release to stop.",
    always_on: "The microphone stays open between dictations; press once to start, press again to stop.",
  },
};

export default dictationSettings;
