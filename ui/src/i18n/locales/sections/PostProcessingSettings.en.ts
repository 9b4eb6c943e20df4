// Texts of the post-processing section (settings.postProcessing).
const postProcessing = {
  actions: {
    description: "Press Ctrl and a number while you dictate to run an action on your recap.",
    noActions: "No actions configured yet.",
    createFirst: "Pick an empty slot to create your first action.",
    teamTemplates: "Team templates",
    unavailable: "Actions need the account service's AI provider, which this build does not have: they are not available here.",
    addAction: "Add Action",
    editAction: "Edit Action",
    namePlaceholder: "e.g. CRM note",
    promptPlaceholder: "Describe what the action should do with your dictation...",
    promptTip: "Tip: write ${output} where the dictated text should go.",
    templates: {
      candidateNote: { description: "Turns a call recap into a CRM-ready note with next steps." },
      emailCandidate: { description: "Turns a call recap into a professional follow-up." },
      linkedinMessage: { description: "Creates a short prospect or customer message from a spoken brief." },
      clientSummary: { description: "Prepares a concise account or customer summary." },
      cleanup: { description: "Cleans up dictation without changing the meaning." },
    },
  },
  modelPicker: {
    cloudActive: "Quillora Cloud active",
  },
};

export default postProcessing;
