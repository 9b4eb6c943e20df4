// English texts of the dictation section (settings.dictation): the words of this build's own
// in its hero and its microphone level.
const dictationSettings = {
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
