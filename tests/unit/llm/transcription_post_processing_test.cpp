/*
 * Drives process_transcription_text, which takes dictated text through variant conversion, filler
 * removal, punctuation and dictionary rules, and then through a voice snippet or a model request.
 * Fakes replace the text stages and the requests and record what they were given, while a real
 * settings store in a temporary directory supplies the settings. PipelineTest joins them in
 * PostProcessingServices, whose callbacks count overlay, lifecycle and server-stop calls. A test
 * saves settings, builds an input, runs the pipeline and compares the result with those records.
 * The last two tests send real requests to a local HTTP server, and the last also uses the real
 * text stages.
 */
#include "llm/transcription_post_processing.h"
#include "llm/text_processing_stages.h"
#include "text/dictionary_manager.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fstream>

#include "core/log.h"
#include "llm_test_support.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"
#include "test_support/event_recorder.h"
#include "test_support/temp_dir.h"

namespace quillora::llm {
namespace {

using context::AppContextCategory;
using settings::AppSettings;

// Marks each stage so a test sees it ran and in which order.
class FakeStages final : public PostProcessTextStages {
 public:
  // Leaves the text alone, which is why the step for this stage is expected to say changed=false.
  std::string convert_chinese_variant(std::string_view text, std::string_view) override { return std::string(text); }
  // Turns "auto" into "fr", a value that no test selects itself, so a stage handed the raw setting
  // would stand out.
  std::string text_language(std::string_view, std::string_view selected) override {
    return selected == "auto" ? "fr" : std::string(selected);
  }
  // Removes the first "um " it finds, so "um hello" becomes "hello". That one visible change is
  // enough to show whether later steps see the text before or after this stage.
  std::string remove_fillers(std::string_view text, std::string_view language) override {
    languages.push_back(std::string(language));
    std::string out(text);
    if (auto at = out.find("um "); at != std::string::npos) out.erase(at, 3);
    return out;
  }
  // Records its arguments and returns the text unchanged. The dictated argument is kept apart from
  // text because by now the fillers have gone from text.
  std::string fix_punctuation(std::string_view text, AppContextCategory, std::optional<std::span<const float>> audio,
                              std::string_view language, std::string_view dictated) override {
    audio_passed = audio.has_value();
    languages.push_back(std::string(language));
    punctuation_judged = std::string(dictated);
    return std::string(text);
  }
  // Replaces the first "sequel", six characters long, so "my sequel" becomes "my SQL".
  std::string apply_dictionary_rules(std::string_view text, std::string_view language) override {
    languages.push_back(std::string(language));
    std::string out(text);
    if (auto at = out.find("sequel"); at != std::string::npos) out.replace(at, 6, "SQL");
    return out;
  }
  // A snippet matches when its trigger equals the whole text; with equal triggers the first one
  // wins.
  std::optional<std::string> match_voice_snippet(std::string_view text,
                                                 const std::vector<settings::VoiceSnippet>& snippets) override {
    for (const auto& s : snippets) {
      if (s.trigger == text) return s.expansion;
    }
    return std::nullopt;
  }
  // Overwritten on each punctuation call, so it tells about the latest run and needs no reset.
  bool audio_passed = false;
  // Grows from run to run, so a test that compares it has to clear it first.
  std::vector<std::string> languages;  // as each language-bound stage got it
  std::string punctuation_judged;     // the text the question rule judged
};

class ScriptedRequests final : public PostProcessRequests {
 public:
  // The three request kinds share one scripted reply and differ in the tag they record, so calls
  // shows which kind was chosen and the text it was given.
  std::optional<std::string> voice_to_code(const AppSettings&, std::string_view text) override {
    calls.push_back("voice_to_code:" + std::string(text));
    return reply;
  }
  std::optional<std::string> action(const AppSettings&, std::string_view text, std::string_view prompt,
                                    const std::optional<std::string>&, const std::optional<std::string>&) override {
    // The prompt is recorded too, which proves that the action's own prompt was sent and not the
    // selected one.
    calls.push_back("action:" + std::string(text) + ":" + std::string(prompt));
    return reply;
  }
  std::optional<std::string> standard_prompt(const AppSettings&, std::string_view text,
                                             std::optional<AppContextCategory>,
                                             const std::optional<std::string>& drift) override {
    // A missing drift language leaves the end empty: "standard:hello:" means that none was passed.
    calls.push_back("standard:" + std::string(text) + ":" + drift.value_or(""));
    return reply;
  }
  std::vector<std::string> calls;
  // Resetting this makes the requests return nullopt, as the real ones do when they fail.
  std::optional<std::string> reply = "LLM";
};

class PipelineTest : public ::testing::Test {
 protected:
  // Relies on dir_ and credentials_ being declared before store_: members are initialised in order
  // of declaration, and the store's constructor uses both.
  PipelineTest()
      : credentials_(std::make_shared<platform::FakeCredentialStore>()),
        store_(dir_.path() / "settings_store.json", credentials_) {}

  // Starts from default settings on each call, so nothing carries over from the case before. The
  // change runs last and can override the prompt, the action with key 3 and the "sig" snippet set
  // up here.
  void save(const std::function<void(AppSettings&)>& change) {
    AppSettings s;
    s.post_process_prompts = {{"p1", "Clean", "Clean it: ${output}"}};
    s.post_process_actions = {};
    settings::PostProcessAction action;
    action.key = 3;
    action.name = "Email";
    action.prompt = "Write an email";
    s.post_process_actions.push_back(action);
    s.voice_snippets = {{"s1", "sig", "Best, Ann"}};
    change(s);
    // A failed ASSERT in a helper returns from the helper alone; the test goes on, marked as
    // failed.
    ASSERT_TRUE(store_.write_settings(s).has_value());
  }

  // Hands out pointers to fixture members and callbacks that capture this, so the result must not
  // outlive the test. The answer judge, the voice profile update and telemetry stay unset, and the
  // pipeline has to run without them; tests that need one add it to their copy.
  PostProcessingServices services() {
    PostProcessingServices out;
    out.settings = &store_;
    out.requests = &requests_;
    out.stages = &stages_;
    out.events = &events_;
    out.show_processing_overlay = [this] { overlay_++; };
    out.advance_to_post_process = [this](uint64_t op) { lifecycle_.push_back(op); };
    out.stop_llama_server = [this] { stops_++; };
    return out;
  }

  TranscriptionInput input(std::string_view text) {
    TranscriptionInput in;
    in.transcription = text;
    // An id that is easy to recognise: the lifecycle checks expect to get this number back.
    in.operation_id = 42;
    // Shared, so a test can read the recorded steps from its own input once the pipeline has
    // returned.
    in.profile = std::make_shared<diagnostics::SharedProfiler>(diagnostics::PipelineProfiler(
        "transcribe", "local", std::nullopt, std::nullopt, std::chrono::steady_clock::now()));
    return in;
  }

  // Joins a step and its detail with a space; a step without detail keeps the trailing space.
  static std::vector<std::string> steps(const TranscriptionInput& in) {
    std::vector<std::string> out;
    for (const auto& s : in.profile->profiler.steps()) out.push_back(s.step + " " + s.detail.value_or(""));
    return out;
  }

  test_support::TempDir dir_;
  std::shared_ptr<platform::FakeCredentialStore> credentials_;
  settings::SettingsStore store_;
  FakeStages stages_;
  ScriptedRequests requests_;
  test_support::EventRecorder events_;
  int overlay_ = 0;
  std::vector<uint64_t> lifecycle_;
  int stops_ = 0;
};

// Sets the category alone; the other fields of the context keep their defaults.
std::optional<context::AppTranscriptionContext> in_app(AppContextCategory category) {
  context::AppTranscriptionContext ctx;
  ctx.category = category;
  return ctx;
}

TEST_F(PipelineTest, DecidesTheModeAndAsksTheModelOnlyWhereItShould) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<AppContextCategory> category;
    bool vtc;
    std::optional<uint8_t> action_key;
    bool post_process;
    std::optional<std::string> selected_prompt;
    std::vector<std::string> calls;
    std::string final_text;
    // Set without a model as well, when the stages changed the text: "my sequel" gives "my SQL"
    // here, while an unchanged "hello" gives nullopt.
    std::optional<std::string> post_processed_text;
    // The prompt reported with the result. It follows the selected action or prompt and not the
    // request that ran: in the voice-to-code case it is the action's prompt, although voice to
    // code was asked. Without a selected prompt an email context reports a fixed label.
    std::optional<std::string> prompt;
  };
  // Several cases set up rivals so that one has to win. A snippet beats code mode, action and
  // prompt; code mode beats action and prompt; a selected action runs even with post_process off.
  // Key 9 belongs to no action, so that case goes on to the standard prompt.
  const std::vector<Case> cases = {
      {"snippet wins", "sig", AppContextCategory::code, true, 3, true, "p1", {}, "Best, Ann", "Best, Ann", {}},
      {"voice to code", "um let x", AppContextCategory::code, true, 3, true, "p1", {"voice_to_code:let x"}, "LLM",
       "LLM", "Write an email"},
      {"selected action", "um hello", AppContextCategory::chat, false, 3, false, {}, {"action:hello:Write an email"},
       "LLM", "LLM", "Write an email"},
      {"unknown action key falls through", "hello", {}, false, 9, true, "p1", {"standard:hello:"}, "LLM", "LLM",
       "Clean it: ${output}"},
      {"post_process beats a code context", "hello", AppContextCategory::code, false, {}, true, {},
       {"standard:hello:"}, "LLM", "LLM", {}},
      {"email prompt label", "hello", AppContextCategory::email, false, {}, true, {}, {"standard:hello:"}, "LLM",
       "LLM", "Built-in email auto prompt: organize the dictated text as a professional email."},
      {"selected prompt id without entry", "hello", {}, false, {}, true, "gone", {"standard:hello:"}, "LLM", "LLM",
       {}},
      {"code context skipped", "my sequel", AppContextCategory::code, false, {}, false, "p1", {}, "my SQL",
       "my SQL", {}},
      {"none and unchanged", "hello", {}, false, {}, false, "p1", {}, "hello", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save([&](AppSettings& s) {
      s.voice_to_code_enabled = c.vtc;
      // Marked as done so that a code context does not emit the onboarding event or change the
      // saved settings during a case.
      s.voice_to_code_onboarding_done = true;
      s.post_process_selected_prompt_id = c.selected_prompt;
    });
    // The fakes and counters live as long as the fixture, so they are cleared to make each case's
    // numbers its own.
    requests_.calls.clear();
    overlay_ = 0;
    lifecycle_.clear();
    stops_ = 0;
    auto in = input(c.text);
    in.app_context = c.category ? in_app(*c.category) : std::nullopt;
    in.selected_action_key = c.action_key;
    in.post_process = c.post_process;
    auto out = process_transcription_text(services(), in);
    EXPECT_EQ(requests_.calls, c.calls);
    EXPECT_EQ(out, (ProcessedTranscription{c.final_text, c.post_processed_text, c.prompt}));
    // No case expects more than one request, and the overlay, the lifecycle step and the server
    // stop go with it. Where nothing is asked, none of the three may happen.
    const int asked = c.calls.empty() ? 0 : 1;
    EXPECT_EQ(overlay_, asked);
    EXPECT_EQ(lifecycle_, std::vector<uint64_t>(static_cast<size_t>(asked), 42));
    EXPECT_EQ(stops_, asked);
    auto recorded = steps(in);
    // An ASSERT, because the lines after it index five entries. The number of steps is the same
    // with or without a request.
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[0], "post_convert_chinese_variant changed=false");
    // The expected flag is worked out from the input by what the fake does: "um hello" loses its
    // filler, so changed is true.
    EXPECT_EQ(recorded[1], std::string("filler_removal changed=") + (c.text.starts_with("um ") ? "true" : "false"));
    EXPECT_EQ(recorded[2], "punctuation_fix changed=false");
    EXPECT_EQ(recorded[3], std::string("dictionary_replacement changed=") +
                               (c.text.find("sequel") != std::string::npos ? "true" : "false"));
    // Applied refers to the model's answer. The snippet case replaces the text without a request,
    // so it expects false.
    EXPECT_EQ(recorded[4], std::string("post_process applied=") + (c.calls.empty() ? "false" : "true"));
  }
}

TEST_F(PipelineTest, AFailedRequestIsNoResultAndTheStagesTextStays) {
  save([](AppSettings& s) { s.post_process_selected_prompt_id = "p1"; });
  requests_.reply.reset();
  auto in = input("um hello");
  in.post_process = true;
  in.drift_language = "French";
  auto out = process_transcription_text(services(), in);
  EXPECT_EQ(requests_.calls, std::vector<std::string>{"standard:hello:French"});
  // The stages' text still counts as post-processed because it differs from the dictated "um
  // hello". No prompt is reported, since none produced this text.
  EXPECT_EQ(out, (ProcessedTranscription{"hello", "hello", std::nullopt}));
  EXPECT_EQ(steps(in).back(), "post_process applied=false");
  // The server-stop callback has to run after a failed request too, not just after an answer.
  EXPECT_EQ(stops_, 1);
}

// Each answer is judged in its prompt's kind of rewrite before it takes the text's place;
// one set aside leaves the stages' text to be pasted and is kept for the history entry.
TEST_F(PipelineTest, AnAnswerSetAsideLeavesTheStagesTextAndIsKeptBesideIt) {
  const SetAsideAnswer verdict{AnswerFault::dropped_words, {"hello"}};
  struct Case {
    std::string name;
    std::optional<uint8_t> action_key;
    std::optional<AppContextCategory> category;
    bool vtc;
    // The mode goes with where the prompt came from: the selected clean-up prompt is judged as a
    // correction, the "Write an email" action as an email and voice to code as code.
    AnswerMode judged_as;
    bool set_aside;
  };
  const Case cases[] = {
      {"selected prompt, set aside", {}, {}, false, AnswerMode::correction, true},
      {"selected prompt, passed", {}, {}, false, AnswerMode::correction, false},
      {"action", 3, {}, false, AnswerMode::email, true},
      {"voice to code", {}, AppContextCategory::code, true, AnswerMode::code, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save([&](AppSettings& s) {
      s.post_process_selected_prompt_id = "p1";
      s.voice_to_code_enabled = c.vtc;
      s.voice_to_code_onboarding_done = true;
    });
    std::vector<std::string> judged;
    auto svc = services();
    svc.judge_answer = [&](std::string_view dictation, std::string_view answer,
                           AnswerMode mode) -> std::optional<SetAsideAnswer> {
      judged.push_back(std::string(dictation) + "|" + std::string(answer));
      EXPECT_EQ(mode, c.judged_as);
      return c.set_aside ? std::optional(verdict) : std::nullopt;
    };
    auto in = input("um hello");
    in.post_process = true;
    in.selected_action_key = c.action_key;
    in.app_context = c.category ? in_app(*c.category) : std::nullopt;
    auto out = process_transcription_text(svc, in);
    // The judge gets "hello", the text after the stages, and not "um hello", so a filler that was
    // removed on purpose cannot count as a dropped word.
    EXPECT_EQ(judged, std::vector<std::string>{"hello|LLM"});
    const std::string prompt = c.action_key ? "Write an email" : "Clean it: ${output}";
    if (c.set_aside) {
      // The second field keeps the model's answer even though the first holds the stages' text,
      // and the verdict goes in the fourth. When the answer passes, the first two fields are equal
      // and no verdict is given.
      EXPECT_EQ(out, (ProcessedTranscription{"hello", "LLM", prompt, verdict}));
    } else {
      EXPECT_EQ(out, (ProcessedTranscription{"LLM", "LLM", prompt}));
    }
  }
}

// A prose answer wrapped in Markdown is judged and pasted without it; code, a notes app
// and a prompt that asked for markup keep it.
TEST_F(PipelineTest, MarkupIsTakenOutOfAProseAnswerOnly) {
  const std::string fenced = "```\nhello there\n```";
  struct Case {
    std::string name;
    std::string prompt;
    std::optional<AppContextCategory> category;
    bool vtc;
    std::string pasted;
  };
  // The first case is plain prose with nothing that calls for markup. The other three each add one
  // reason to keep the fence: the wording of the prompt, the kind of app or code mode.
  const Case cases[] = {
      {"a clean-up", "Clean it: ${output}", {}, false, "hello there"},
      {"a prompt that asks for Markdown", "Answer in Markdown: ${output}", {}, false, fenced},
      {"a notes app", "Clean it: ${output}", AppContextCategory::notes, false, fenced},
      {"voice to code", "Clean it: ${output}", AppContextCategory::code, true, fenced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save([&](AppSettings& s) {
      s.post_process_prompts = {{"p1", "Clean", c.prompt}};
      s.post_process_selected_prompt_id = "p1";
      s.voice_to_code_enabled = c.vtc;
      s.voice_to_code_onboarding_done = true;
    });
    requests_.reply = fenced;
    std::vector<std::string> judged;
    auto svc = services();
    svc.judge_answer = [&](std::string_view, std::string_view answer, AnswerMode) -> std::optional<SetAsideAnswer> {
      judged.push_back(std::string(answer));
      return std::nullopt;
    };
    auto in = input("hello there");
    in.post_process = true;
    in.app_context = c.category ? in_app(*c.category) : std::nullopt;
    auto out = process_transcription_text(svc, in);
    // Both checks use the same value, so taking the fence off after the judge had run would fail
    // here.
    EXPECT_EQ(judged, std::vector<std::string>{c.pasted});
    EXPECT_EQ(out.text, c.pasted);
  }
}

// A request that named the user's language for stray words asked for a change of
// language: an answer in another language is then pasted; every other verdict stands.
TEST_F(PipelineTest, AChangeOfLanguageStandsWhereTheRequestAskedForIt) {
  save([](AppSettings& s) { s.post_process_selected_prompt_id = "p1"; });
  for (auto fault : {AnswerFault::other_language, AnswerFault::added_content}) {
    for (bool drift : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + (drift ? " with drift" : ""));
      auto svc = services();
      svc.judge_answer = [&](std::string_view, std::string_view, AnswerMode) -> std::optional<SetAsideAnswer> {
        return SetAsideAnswer{fault, {}};
      };
      auto in = input("um hello");
      in.post_process = true;
      if (drift) in.drift_language = "French";
      // Of the four combinations one is pasted: an answer in another language when a drift
      // language was named. Added content is refused with or without one.
      const bool pasted = drift && fault == AnswerFault::other_language;
      EXPECT_EQ(process_transcription_text(svc, in).text, pasted ? "LLM" : "hello");
    }
  }
}

// Without an answer there is nothing to judge.
TEST_F(PipelineTest, NoAnswerIsNotJudged) {
  save([](AppSettings& s) { s.post_process_selected_prompt_id = "p1"; });
  requests_.reply.reset();
  auto svc = services();
  int judged = 0;
  svc.judge_answer = [&](std::string_view, std::string_view, AnswerMode) -> std::optional<SetAsideAnswer> {
    ++judged;
    // This judge would refuse whatever it was shown, so a call would appear in the result as well
    // as in the count.
    return SetAsideAnswer{AnswerFault::refusal, {}};
  };
  auto in = input("um hello");
  in.post_process = true;
  EXPECT_EQ(process_transcription_text(svc, in), (ProcessedTranscription{"hello", "hello", std::nullopt}));
  EXPECT_EQ(judged, 0);
}

// The language-bound stages go by one language, read once ("auto" → the text's), and the
// question rule judges the text as dictated, before the fillers went.
TEST_F(PipelineTest, OneLanguageForEveryStageAndTheQuestionJudgedOnWhatWasSaid) {
  for (const auto& [selected, expected] : {std::pair{"auto", "fr"}, std::pair{"de", "de"}}) {
    save([&](AppSettings& s) { s.selected_language = selected; });
    stages_.languages.clear();
    process_transcription_text(services(), input("um when is it"));
    // Three entries, for filler removal, punctuation and dictionary rules. A stage that worked out
    // its own language, or took "auto" as it stands, would break the match.
    EXPECT_EQ(stages_.languages, std::vector<std::string>(3, expected)) << selected;
    EXPECT_EQ(stages_.punctuation_judged, "um when is it");
  }
}

TEST_F(PipelineTest, FirstCodeContextEmitsOnboardingOnceAndAudioFollowsThePunctuationRule) {
  save([](AppSettings& s) { s.voice_to_code_onboarding_done = false; });
  // Seven words and 48000 samples are just enough for the audio to be passed on, so in the first
  // run the code context alone keeps it back.
  auto in = input("one two three four five six seven");
  std::vector<float> audio(48000, 0.0f);
  in.audio = audio;
  in.app_context = in_app(AppContextCategory::code);
  process_transcription_text(services(), in);
  EXPECT_FALSE(stages_.audio_passed);  // code context
  process_transcription_text(services(), in);
  // Two runs in a code context and one event: the first run saves the flag to the store, and the
  // second finds it set.
  EXPECT_EQ(events_.names(), std::vector<std::string>{"voice-to-code-onboarding"});
  EXPECT_TRUE(store_.get_settings().voice_to_code_onboarding_done);

  struct Case {
    std::string text;
    size_t samples;
    std::optional<AppContextCategory> category;
    bool passed;
  };
  // The cases sit on both sides of each limit: seven words pass and six do not, 48000 samples pass
  // and 47999 do not. With enough of both, a document or an unknown app gets the audio, while
  // email and chat do not.
  const std::vector<Case> cases = {
      {"one two three four five six seven", 48000, {}, true},
      {"one two three four five six seven", 48000, AppContextCategory::document, true},
      {"one two three four five six", 48000, {}, false},
      {"one two three four five six seven", 47999, {}, false},
      {"one two three four five six seven", 48000, AppContextCategory::email, false},
      {"one two three four five six seven", 48000, AppContextCategory::chat, false},
  };
  for (const auto& c : cases) {
    std::vector<float> samples(c.samples, 0.0f);
    auto run = input(c.text);
    run.audio = samples;
    run.app_context = c.category ? in_app(*c.category) : std::nullopt;
    process_transcription_text(services(), run);
    EXPECT_EQ(stages_.audio_passed, c.passed) << c.text << " " << c.samples;
  }
}

TEST_F(PipelineTest, VoiceProfileStepOnlyWhenEnabledAndUpdated) {
  save([](AppSettings& s) { s.adaptive_voice_profile_enabled = true; });
  auto svc = services();
  std::string seen;
  // Returns true, as for a profile that was updated; the pipeline is then expected to add its step
  // as the last one.
  svc.update_voice_profile = [&](const AppSettings&, std::span<const float>, std::string_view text) {
    seen = std::string(text);
    return true;
  };
  auto in = input("h\u00e9llo");
  process_transcription_text(svc, in);
  EXPECT_EQ(seen, "h\u00e9llo");
  // Characters are counted, not bytes: the text has five characters but takes six bytes in UTF-8.
  EXPECT_EQ(steps(in).back(), "voice_profile_update enabled=true chars=5");
}

TEST_F(PipelineTest, TelemetryRecordsEachStageInOrder) {
  save([](AppSettings& s) { s.post_process_selected_prompt_id = "p1"; });
  auto svc = services();
  svc.telemetry = diagnostics::TranscriptionTelemetry::open(dir_.path());
  // Reads the file again from the start on each call. It holds one JSON record per line, and each
  // becomes "event:stage" in the order written.
  auto stages_of = [&] {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / diagnostics::kTelemetryFileName);
    for (std::string line; std::getline(in, line);) {
      Json record = Json::parse(line);
      out.push_back(record["event"].get<std::string>() + ":" + record["stage"].get<std::string>());
    }
    return out;
  };
  auto with_model = input("um hello");
  with_model.post_process = true;
  with_model.telemetry_session_id = 7;
  process_transcription_text(svc, with_model);
  // A stage is recorded whether or not it changed anything: "um hello" is altered by filler
  // removal alone, yet all four transforms appear.
  const std::vector<std::string> common = {
      "session_text_stage:transcription_input", "text_transform:post_convert_chinese_variant",
      "text_transform:filler_removal",          "text_transform:punctuation_fix",
      "text_transform:dictionary_replacement"};
  auto expected = common;
  expected.insert(expected.end(), {"text_transform:llm_post_process", "session_text_stage:final_output"});
  EXPECT_EQ(stages_of(), expected);

  // Removes the records of the first run so that the next comparison sees the second run alone,
  // then opens telemetry again so that its records go to a new file at this path.
  std::filesystem::remove(dir_.path() / diagnostics::kTelemetryFileName);
  svc.telemetry = diagnostics::TranscriptionTelemetry::open(dir_.path());
  // "sig" is a snippet trigger, so the voice_snippet record stands where the model's record stood
  // in the first run.
  process_transcription_text(svc, input("sig"));
  expected = common;
  expected.insert(expected.end(), {"text_transform:voice_snippet", "session_text_stage:final_output"});
  EXPECT_EQ(stages_of(), expected);
}

// The whole road with the real requests: the cloud provider, pointed at a local server,
// answers with its prompt.
TEST_F(PipelineTest, ProcessesThroughTheCloudProviderOverHttp) {
  test_support::LocalHttpServer server(testing::reply_with(200, testing::chat_reply("Cleaned text.")));
  credentials_->put(settings::kCredentialService, settings::kAuthTokenEntry, "token-abc");
  save([&](AppSettings& s) {
    s.post_process_enabled = true;
    // Relies on the default settings having the cloud provider as their first entry. The slash at
    // the end must not be doubled in the request path checked below.
    s.post_process_providers[0].base_url = server.origin() + "/llm/v1/";
    s.post_process_models["quillora-cloud"] = "llama-3.3-70b-versatile";
    s.post_process_selected_prompt_id = "p1";
  });
  LlmPostProcessRequests real(LlmEnvironment{credentials_.get(), &events_, ChatClientConfig()});
  auto svc = services();
  // Takes the place of the scripted requests. The services hold a plain pointer, so the object has
  // to live until the pipeline has returned.
  svc.requests = &real;
  auto in = input("um cleaned text");
  in.post_process = true;
  auto out = process_transcription_text(svc, in);
  EXPECT_EQ(out, (ProcessedTranscription{"Cleaned text.", "Cleaned text.", "Clean it: ${output}"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/llm/v1/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), std::optional<std::string>("Bearer token-abc"));
  Json body = Json::parse(seen[0].body);
  // The dictation was "um cleaned text", so the filler stage ran before the request was built.
  EXPECT_EQ(body["messages"][1]["content"], "cleaned text");
  // The configured model is the cloud default, so the system prompt is the editor's, which opens
  // with the task. The placeholder has been taken out of "Clean it: ${output}".
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("TASK:\nClean it:\n\n"));
}

// The program's own text stages run before the model is asked: fillers go, the
// dictionary's built-in rules apply, and the model sees that text.
TEST_F(PipelineTest, TheTextSubsystemsStagesRunBeforeTheModel) {
  test_support::LocalHttpServer server(testing::reply_with(200, testing::chat_reply("Done.")));
  credentials_->put(settings::kCredentialService, settings::kAuthTokenEntry, "token-abc");
  save([&](AppSettings& s) {
    s.post_process_enabled = true;
    s.post_process_providers[0].base_url = server.origin() + "/llm/v1";
    s.post_process_models["quillora-cloud"] = "llama-3.3-70b-versatile";
    s.post_process_selected_prompt_id = "p1";
  });
  LlmPostProcessRequests real(LlmEnvironment{credentials_.get(), &events_, ChatClientConfig()});
  // Nothing has written a dictionary file to this temporary directory, so turning "sql" into "SQL"
  // has to come from the built-in rules.
  TextProcessingStages text_stages(std::make_shared<text::DictionaryManager>(dir_.path() / "dictionary.json"));
  auto svc = services();
  svc.requests = &real;
  svc.stages = &text_stages;
  auto in = input("um the sql database is slow");
  in.post_process = true;
  auto out = process_transcription_text(svc, in);
  EXPECT_EQ(out.text, "Done.");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string sent = Json::parse(seen[0].body)["messages"][1]["content"];
  // Checks for parts of the text, since the real stages may also change other things, such as
  // capitals or the final punctuation.
  EXPECT_THAT(sent, ::testing::HasSubstr("SQL database"));
  EXPECT_THAT(sent, ::testing::Not(::testing::HasSubstr("um ")));
}

}  // namespace
}  // namespace quillora::llm
