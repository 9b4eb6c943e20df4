// English texts of the dictation section (settings.dictation): the words of this build's own
// in its hero and its microphone level.
const dictationSettings = {
  holdShort: "Hold",
  level: {
    low: "Low",
    good: "Good",
    high: "Strong",
    unavailable: "Unavailable",
  },
};

export default dictationSettings;
