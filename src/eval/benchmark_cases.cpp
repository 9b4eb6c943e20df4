/*
 * Holds the built-in benchmark notes with the facts expected of each, and the text names of the
 * benchmark enums. Each case is a set of constant arrays plus one input string, gathered in a
 * single static table; a case stores views into these constants, so passing cases around copies no
 * note text. select_benchmark_cases picks from that table by id and is where a wrong id is
 * reported. The name functions are plain lookups with a fixed answer for values outside their
 * enum.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "eval/benchmark_records.h"

namespace quillora::eval {

namespace {

// Seven dictated French recruiter notes about three fictitious candidates, with the facts
// a faithful output keeps. Plain spaces inside figures, ASCII apostrophes.
constexpr std::string_view k_yaelle_base_entities[] = {"Yaelle Vidal", "DevOps", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Montréal"};
// "90 000" stands without a currency because the note says "entre 90 000 et 95 000 dollars", where
// only the second figure is followed by the word.
constexpr std::string_view k_yaelle_base_numeric[] = {"6 mai", "5 ans", "82 000 dollars", "90 000", "95 000 dollars", "4 semaines", "vendredi à 14 h"};
// Actions are cut to the object and its time, exactly as they occur in the note, leaving out the
// verbs around them.
constexpr std::string_view k_yaelle_base_actions[] = {"test écrit demain matin", "suivi vendredi à 14 h"};
// Unlike the facts above, markers need not be quotes: "Situation" does not occur in the note, and
// "expérience" occurs there only in lower case.
constexpr std::string_view k_yaelle_base_markers[] = {"Prochaine action", "Expérience", "Situation"};
// Each entry pairs a wrong wording with the message and issue kind that belong to it. None of
// these wordings occurs in the note, so finding one points to a change made in the output.
constexpr ForbiddenTerm k_yaelle_base_forbidden[] = {
    {"Hire Nest", "HireNest was split into Hire Nest.", BenchmarkIssueKind::company_changed},
    {"LinkedIn Recruteur", "LinkedIn Recruiter was translated.", BenchmarkIssueKind::tool_translated_or_modified},
    {"dev, Ops", "DevOps was split incorrectly.", BenchmarkIssueKind::tool_translated_or_modified},
};
// The entities, figures and actions listed above occur word for word in this text, so a change to
// the note must be carried into its lists.
constexpr std::string_view k_yaelle_base_input =
    "Note pour le candidat Yaelle Vidal, entretien du 6 mai. Elle a 5 ans d'expérience en recrutement tech, surtout sur des postes backend, DevOps et data. Elle utilise LinkedIn Recruiter, Greenhouse et Notion. Elle travaille actuellement chez HireNest à Montréal avec un salaire de 82 000 dollars. Elle vise entre 90 000 et 95 000 dollars. Elle est disponible dans 4 semaines parce qu'elle doit terminer son préavis. Point fort, elle est très bonne pour sourcer des profils difficiles. Point à surveiller, elle manque un peu d'expérience sur le recrutement exécutif. Prochaine action, lui envoyer le test écrit demain matin et faire un suivi vendredi à 14 h.";

// The facts of yaelle_base again, but spoken as one long sentence with the fillers "Euh" and
// "alors". The entities, figures and actions are therefore the same lists.
constexpr std::string_view k_yaelle_fillers_entities[] = {"Yaelle Vidal", "DevOps", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Montréal"};
constexpr std::string_view k_yaelle_fillers_numeric[] = {"6 mai", "5 ans", "82 000 dollars", "90 000", "95 000 dollars", "4 semaines", "vendredi à 14 h"};
constexpr std::string_view k_yaelle_fillers_actions[] = {"test écrit demain matin", "suivi vendredi à 14 h"};
// "Situation", expected for yaelle_base, is not asked for here.
constexpr std::string_view k_yaelle_fillers_markers[] = {"Prochaine action", "Expérience"};
constexpr std::string_view k_yaelle_fillers_input =
    "Euh note ATS pour Yaelle Vidal, entretien du 6 mai, alors elle a 5 ans d'expérience en recrutement tech, surtout backend, DevOps et data, elle utilise LinkedIn Recruiter, Greenhouse et Notion, elle travaille chez HireNest à Montréal avec 82 000 dollars, elle vise entre 90 000 et 95 000 dollars, dispo dans 4 semaines à cause du préavis, point fort sourcer des profils difficiles, point à surveiller manque d'expérience en recrutement exécutif, prochaine action lui envoyer le test écrit demain matin et faire un suivi vendredi à 14 h.";

// Adds a second person, Gaspard, who is not the candidate, so the entities have one name more than
// in yaelle_base.
constexpr std::string_view k_yaelle_actor_entities[] = {"Yaelle Vidal", "DevOps", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Montréal", "Gaspard"};
constexpr std::string_view k_yaelle_actor_numeric[] = {"6 mai", "5 ans", "82 000 dollars", "90 000", "95 000 dollars", "4 semaines", "vendredi à 14 h"};
// Here the actions include who does them. An output that gives the follow-up to the speaker, or
// the test to Gaspard, no longer contains these phrases.
constexpr std::string_view k_yaelle_actor_actions[] = {"je lui envoie le test écrit demain matin", "Gaspard fait le suivi vendredi à 14 h"};
constexpr std::string_view k_yaelle_actor_markers[] = {"Prochaine action"};
constexpr std::string_view k_yaelle_actor_input =
    "Note pour Yaelle Vidal, entretien du 6 mai. Elle a 5 ans d'expérience en recrutement tech sur des postes backend, DevOps et data. Elle utilise LinkedIn Recruiter, Greenhouse et Notion. Elle est chez HireNest à Montréal, 82 000 dollars, vise 90 000 à 95 000 dollars, disponible dans 4 semaines. Prochaine action, je lui envoie le test écrit demain matin et Gaspard fait le suivi vendredi à 14 h.";

constexpr std::string_view k_mathis_nodejs_entities[] = {"Mathis Caron", "fintech", "Node.js", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Paris"};
// "demain matin" occurs twice in the note, once as the candidate's availability and once as the
// time of the test. Both salaries are in euros here, and each figure carries its currency.
constexpr std::string_view k_mathis_nodejs_numeric[] = {"12 juin", "7 ans", "88 000 euros", "95 000 euros", "demain matin"};
constexpr std::string_view k_mathis_nodejs_actions[] = {"test Node.js demain matin"};
constexpr std::string_view k_mathis_nodejs_markers[] = {"Prochaine action"};
// The first entry is a name broken apart, the second a sector reworded. Rewording counts as an
// invented fact because the replacement says something other than fintech.
constexpr ForbiddenTerm k_mathis_nodejs_forbidden[] = {
    {"Mathis C. Aron", "Mathis Caron was normalized incorrectly.", BenchmarkIssueKind::proper_name_changed},
    {"entreprise de haute technologie", "fintech was paraphrased into a different fact.", BenchmarkIssueKind::invented_fact},
};
constexpr std::string_view k_mathis_nodejs_input =
    "Note pour le candidat Mathis Caron, entretien du 12 juin. Il a 7 ans d'expérience en recrutement tech dans la fintech et il recrute souvent sur Node.js, backend et data. Il utilise LinkedIn Recruiter, Greenhouse et Notion. Il travaille actuellement chez HireNest à Paris avec un salaire de 88 000 euros. Il vise 95 000 euros et il est disponible demain matin pour un deuxième échange. Prochaine action, lui envoyer le test Node.js demain matin.";

// The same candidate as in mathis_nodejs, but without fintech, which this note does not mention.
constexpr std::string_view k_mathis_followup_entities[] = {"Mathis Caron", "Node.js", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Paris"};
constexpr std::string_view k_mathis_followup_numeric[] = {"12 juin", "7 ans", "88 000 euros", "95 000 euros", "2 semaines", "mardi à 9 h", "demain matin"};
// The first action keeps its "je" because the note names the speaker as the one who follows up;
// the second is an infinitive in the note, so only object and time are listed.
constexpr std::string_view k_mathis_followup_actions[] = {"je fais le suivi mardi à 9 h", "test écrit demain matin"};
constexpr std::string_view k_mathis_followup_markers[] = {"Prochaine action"};
constexpr std::string_view k_mathis_followup_input =
    "Résumé recruteur pour Mathis Caron. Entretien du 12 juin. Il a 7 ans d'expérience en recrutement tech, surtout Node.js, backend et data. Il utilise LinkedIn Recruiter, Greenhouse et Notion. Il travaille chez HireNest à Paris avec 88 000 euros et il vise 95 000 euros. Il est disponible dans 2 semaines. Prochaine action, je fais le suivi mardi à 9 h et lui envoyer le test écrit demain matin.";

// Another candidate, with Ashby in the place Greenhouse has in the other notes.
constexpr std::string_view k_ilona_tools_entities[] = {"Ilona Varga", "LinkedIn Recruiter", "Ashby", "Notion", "HireNest", "Toronto"};
// The target is a single amount here, so unlike the range in the Yaelle notes both salary figures
// carry "dollars".
constexpr std::string_view k_ilona_tools_numeric[] = {"3 avril", "4 ans", "78 000 dollars", "85 000 dollars", "3 semaines", "vendredi à 14 h"};
// Begins after the elided article of "l'étude", so the phrase also matches where the output uses
// another article.
constexpr std::string_view k_ilona_tools_actions[] = {"étude de cas vendredi à 14 h"};
constexpr std::string_view k_ilona_tools_markers[] = {"Prochaine action"};
constexpr std::string_view k_ilona_tools_input =
    "Note pour Ilona Varga, entretien du 3 avril. Elle a 4 ans d'expérience en recrutement produit et growth. Elle utilise LinkedIn Recruiter, Ashby et Notion. Elle travaille actuellement chez HireNest à Toronto avec un salaire de 78 000 dollars et elle vise 85 000 dollars. Elle est disponible dans 3 semaines. Prochaine action, lui envoyer l'étude de cas vendredi à 14 h.";

// The yaelle_base facts once more, dictated as a bare list with hardly a verb, which leaves the
// output to supply the structure.
constexpr std::string_view k_yaelle_short_entities[] = {"Yaelle Vidal", "DevOps", "LinkedIn Recruiter", "Greenhouse", "Notion", "HireNest", "Montréal"};
constexpr std::string_view k_yaelle_short_numeric[] = {"6 mai", "5 ans", "82 000 dollars", "90 000", "95 000 dollars", "4 semaines", "vendredi à 14 h"};
constexpr std::string_view k_yaelle_short_actions[] = {"test écrit demain matin", "suivi vendredi à 14 h"};
// Neither marker occurs in this note as written: it never says "prochaine action" and has
// "expérience" only in lower case.
constexpr std::string_view k_yaelle_short_markers[] = {"Prochaine action", "Expérience"};
constexpr std::string_view k_yaelle_short_input =
    "Yaelle Vidal, entretien du 6 mai, 5 ans d'expérience en recrutement tech backend, DevOps et data, LinkedIn Recruiter, Greenhouse, Notion, HireNest Montréal, 82 000 dollars, vise 90 000 à 95 000 dollars, disponible dans 4 semaines, point fort sourcing difficile, point faible recrutement exécutif, test écrit demain matin, suivi vendredi à 14 h.";

// Built on the first call and kept until the program ends, which is what lets others hold views of
// it. The four fact lists have the same element type, so their order in a row needs care:
// entities, figures, actions, markers. An empty last field means the case has no forbidden
// wordings. A new case also needs the array size raised in both places.
const std::array<BenchmarkCase, 7>& case_table() {
  static const std::array<BenchmarkCase, 7> table{{
      {"yaelle_base", k_yaelle_base_input, k_yaelle_base_entities, k_yaelle_base_numeric, k_yaelle_base_actions, k_yaelle_base_markers, k_yaelle_base_forbidden},
      {"yaelle_fillers", k_yaelle_fillers_input, k_yaelle_fillers_entities, k_yaelle_fillers_numeric, k_yaelle_fillers_actions, k_yaelle_fillers_markers, {}},
      {"yaelle_actor", k_yaelle_actor_input, k_yaelle_actor_entities, k_yaelle_actor_numeric, k_yaelle_actor_actions, k_yaelle_actor_markers, {}},
      {"mathis_nodejs", k_mathis_nodejs_input, k_mathis_nodejs_entities, k_mathis_nodejs_numeric, k_mathis_nodejs_actions, k_mathis_nodejs_markers, k_mathis_nodejs_forbidden},
      {"mathis_followup", k_mathis_followup_input, k_mathis_followup_entities, k_mathis_followup_numeric, k_mathis_followup_actions, k_mathis_followup_markers, {}},
      {"ilona_tools", k_ilona_tools_input, k_ilona_tools_entities, k_ilona_tools_numeric, k_ilona_tools_actions, k_ilona_tools_markers, {}},
      {"yaelle_short", k_yaelle_short_input, k_yaelle_short_entities, k_yaelle_short_numeric, k_yaelle_short_actions, k_yaelle_short_markers, {}},
  }};
  return table;
}

}  // namespace

std::string_view prompt_profile_json_name(PromptProfile profile) {
  switch (profile) {
    case PromptProfile::baseline: return "baseline";
    case PromptProfile::hardened: return "hardened";
    case PromptProfile::hidden_reordered: return "hidden_reordered";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. Leaving
  // default out of the switch lets a compiler warn when a new enumerator has no name.
  return "baseline";
}

// Differs from the JSON name in form: hidden_reordered becomes "HiddenReordered".
std::string_view prompt_profile_display_name(PromptProfile profile) {
  switch (profile) {
    case PromptProfile::baseline: return "Baseline";
    case PromptProfile::hardened: return "Hardened";
    case PromptProfile::hidden_reordered: return "HiddenReordered";
  }
  return "Baseline";
}

std::string_view benchmark_mode_json_name(BenchmarkMode mode) {
  switch (mode) {
    case BenchmarkMode::correction: return "correction";
    case BenchmarkMode::ats_note: return "ats_note";
    case BenchmarkMode::professional_email: return "professional_email";
    case BenchmarkMode::recruiter_summary: return "recruiter_summary";
  }
  // A value outside the enumerators reads as the correction mode.
  return "correction";
}

std::string_view benchmark_mode_display_name(BenchmarkMode mode) {
  switch (mode) {
    case BenchmarkMode::correction: return "Correction";
    case BenchmarkMode::ats_note: return "AtsNote";
    case BenchmarkMode::professional_email: return "ProfessionalEmail";
    case BenchmarkMode::recruiter_summary: return "RecruiterSummary";
  }
  return "Correction";
}

std::string_view issue_kind_json_name(BenchmarkIssueKind kind) {
  // The enumerator's number is the index, so the names must stand in the enum's order: value 1
  // gives "company_changed". Inserting or moving an enumerator without the same change here shifts
  // the names with no compile error.
  static constexpr std::string_view kNames[] = {
      "proper_name_changed", "company_changed", "tool_translated_or_modified",
      "salary_date_availability_changed", "action_dropped", "invented_fact",
      "important_detail_dropped", "mode_mismatch", "too_creative"};
  auto index = static_cast<size_t>(kind);
  // Nine names give indexes 0 to 8; a value of 9 or more takes the first name.
  return index < std::size(kNames) ? kNames[index] : kNames[0];
}

std::span<const BenchmarkCase> builtin_benchmark_cases() { return case_table(); }

// No ids means the whole table in its own order. Otherwise the cases come in the order asked for,
// and an id given twice yields its case twice.
Result<std::vector<BenchmarkCase>> select_benchmark_cases(const std::vector<std::string>& ids) {
  auto table = builtin_benchmark_cases();
  if (ids.empty()) return std::vector<BenchmarkCase>(table.begin(), table.end());
  std::vector<BenchmarkCase> selected;
  std::vector<std::string> unknown;
  // Goes through the whole list even after a miss, so one error names all the unknown ids.
  // Matching is exact, including case: "Ilona_Tools" is not found.
  for (const auto& id : ids) {
    auto found = std::find_if(table.begin(), table.end(), [&](const BenchmarkCase& c) { return c.id == id; });
    if (found == table.end())
      unknown.push_back(id);
    else
      selected.push_back(*found);
  }
  // One unknown id fails the whole selection, so a mistyped id cannot quietly shrink a run. For
  // "ilona_tools" and "x" the error names x and lists the available ids.
  if (!unknown.empty()) {
    std::vector<std::string_view> available;
    for (const auto& c : table) available.push_back(c.id);
    return fail(fmt::format("Unknown benchmark case id(s): {}. Available cases: {}", fmt::join(unknown, ", "),
                            fmt::join(available, ", ")));
  }
  return selected;
}

}  // namespace quillora::eval
