/*
 * Holds fixed prompt texts and looks them up by action key, one table per language. The settings
 * load pass compares a stored action's prompt with both results and puts the current built-in
 * prompt in its place on an exact match. The texts therefore serve as fingerprints of unedited
 * prompts rather than as prompts to run, and the tables depend on their order, since an entry's
 * position stands for its key.
 */
#include "settings/legacy_action_prompts.h"

namespace quillora::settings {

namespace {

// Keys 1 to 5, in order. The comparison is exact, so correcting an accent, a space or a line break
// here would stop stored prompts from being recognized. The commas between entries matter as well:
// adjacent literals join, so a lost comma would merge two prompts and shift the later ones to the
// wrong key.
constexpr std::string_view kFrench[] = {
    "Corrige le texte sans changer les faits.\n"
    "\n"
    "Texte:\n"
    "${output}",

    "Cree une note CRM claire apres un appel. Garde tous les faits exacts. N'ajoute rien.\n"
    "\n"
    "Texte:\n"
    "${output}",

    "Ecris un email de suivi professionnel bref a partir de ces notes d'appel. Garde tous les faits exacts. "
    "N'ajoute rien.\n"
    "\n"
    "Texte:\n"
    "${output}",

    "Ecris un message court et clair pour un prospect ou client. Garde tous les faits exacts. N'ajoute rien.\n"
    "\n"
    "Texte:\n"
    "${output}",

    "Cree un resume de compte ou client clair. Garde tous les faits exacts. N'ajoute rien.\n"
    "\n"
    "Texte:\n"
    "${output}",
};

// Keys 2 to 5.
constexpr std::string_view kEnglish[] = {
    "You are a recruiter writing a call note for an ATS (Bullhorn, Vincere, Recruitee...).\n"
    "\n"
    "<output_structure>\n"
    "- Candidate: name, current title, current company\n"
    "- Profile: 2-3 bullets on background and relevant experience\n"
    "- Key skills: relevant skills mentioned\n"
    "- Motivation: why open to move / what they are looking for\n"
    "- Salary / availability: if mentioned\n"
    "- Concerns: red flags or risks if any\n"
    "- Next step: specific action and timeline\n"
    "</output_structure>\n"
    "\n"
    "<rules>\n"
    "- Keep the same language as the source\n"
    "- Do not invent anything \u2014 omit sections not mentioned\n"
    "- Neutral, factual tone\n"
    "- Under 250 words\n"
    "- Return only the ATS note\n"
    "</rules>\n"
    "\n"
    "${output}",

    "You are a recruiter writing a follow-up email to a candidate.\n"
    "\n"
    "<output_structure>\n"
    "- Greeting (use name if mentioned)\n"
    "- Opening: one specific reference to the context or conversation\n"
    "- Body: one clear message or next step per paragraph\n"
    "- Call-to-action\n"
    "- Professional closing\n"
    "</output_structure>\n"
    "\n"
    "<rules>\n"
    "- Warm but professional tone\n"
    "- Under 120 words \u2014 short emails get better responses\n"
    "- Include one specific detail from the dictation to sound personal, not templated\n"
    "- Keep the same language as the source\n"
    "- Do not invent names, facts, or details\n"
    "- Return only the email body, no subject line\n"
    "</rules>\n"
    "\n"
    "${output}",

    "You are a recruiter writing a LinkedIn outreach or follow-up message.\n"
    "\n"
    "<output_structure>\n"
    "- Personalized opening (reference something specific from the dictation)\n"
    "- Value proposition (the role or opportunity in 1-2 sentences)\n"
    "- Low-pressure call-to-action\n"
    "</output_structure>\n"
    "\n"
    "<rules>\n"
    "- Maximum 100 words \u2014 short messages get significantly higher response rates\n"
    "- Human, direct, not salesy \u2014 no jargon\n"
    "- Keep the same language as the source\n"
    "- Do not invent details not in the dictation\n"
    "- Return only the message\n"
    "</rules>\n"
    "\n"
    "${output}",

    "You are a recruiter preparing a candidate submittal for a hiring manager or client.\n"
    "\n"
    "<output_structure>\n"
    "- Profile: name, current title, years of relevant experience\n"
    "- Pitch: 1-2 sentences on why this candidate fits the role\n"
    "- Strengths: 3-4 relevant strengths or achievements (bullets)\n"
    "- Job fit: how they match the key requirements\n"
    "- Concerns: gaps or risks to address proactively (omit if none)\n"
    "- Next step: recommended interview format or action\n"
    "</output_structure>\n"
    "\n"
    "<rules>\n"
    "- Keep the same language as the source\n"
    "- Professional, confident, client-ready tone\n"
    "- Under 280 words\n"
    "- Do not invent information \u2014 omit sections not mentioned\n"
    "- Return only the candidate summary\n"
    "</rules>\n"
    "\n"
    "${output}",
};

}  // namespace

// The returned view points at a string literal and stays valid for the whole run of the program.
std::optional<std::string_view> replaced_english_action_prompt(uint8_t key) {
  // The range check guards the subtraction below: key 1 would give index -1, outside the table.
  if (key < 2 || key > 5) return std::nullopt;
  // The table starts at key 2, so key 3 gives index 1, the follow-up email, and key 5 gives index
  // 3, the last entry.
  return kEnglish[key - 2];
}

std::optional<std::string_view> replaced_french_action_prompt(uint8_t key) {
  // This table has an entry for key 1 too, hence the different lower bound and offset from the
  // English lookup.
  if (key < 1 || key > 5) return std::nullopt;
  // Key 3 gives index 2 here, again the follow-up email.
  return kFrench[key - 1];
}

}  // namespace quillora::settings
