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
    newAction: "New action",
    // The name a duplicated action starts with.
    copyName: "{{name}} Copy",
    enableCloud: "Enable Quillora Cloud from Settings.",
    editor: { key: "Key", name: "Name", prompt: "Prompt", save: "Save" },
    templates: {
      // Each template's description, a sample dictation and the three lines it turns into.
      candidateNote: {
        description: "Turns a call recap into a CRM-ready note with next steps.",
        badge: "Note",
        sample: "Call with Claire from Nordvik, budget approved, she wants a demo on Thursday with her purchasing team.",
        output1: "Contact: Claire, Nordvik",
        output2: "Budget: approved",
        output3: "Next step: demo on Thursday with purchasing",
      },
      emailCandidate: {
        description: "Turns a call recap into a professional follow-up.",
        sample: "Follow up with Marc, thanks for the call, send him the proposal and suggest a catch-up on Tuesday.",
        output1: "Hi Marc,",
        output2: "Thank you for our call. Please find the proposal attached.",
        output3: "Would you be available on Tuesday to discuss it?",
      },
      linkedinMessage: {
        description: "Creates a short prospect or customer message from a spoken brief.",
        sample: "Short message for Julie at Altamir, we helped a similar team save two hours a day.",
        output1: "Hi Julie,",
        output2: "We helped a team much like yours save two hours a day.",
        output3: "Could we have a 15-minute chat this week?",
      },
      clientSummary: {
        description: "Prepares a concise account or customer summary.",
        sample: "Summary of the Brevalis account, three sites, renewal in March, support is their priority.",
        output1: "Account: Brevalis (3 sites)",
        output2: "Renewal: March",
        output3: "Priority: quality of support",
      },
      cleanup: {
        description: "Cleans up dictation without changing the meaning.",
        sample: "um so we meet tomorrow I mean Wednesday to confirm the quote and uh you send the schedule",
        output1: "We meet on Wednesday",
        output2: "to confirm the quote.",
        output3: "You send the schedule.",
      },
    },
  },
  modelPicker: {
    cloudActive: "Quillora Cloud active",
  },
};

export default postProcessing;
