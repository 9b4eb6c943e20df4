/*
 * Checks the tasks that send a stored note or meeting to a language model and keep the answer as
 * summary, actions or title, and the one that names chapters. Two lambdas replace the settings and
 * the model: one counts reads, the other records text and prompt and returns a prepared reply, so
 * no network is involved. Both read the fixture's fields when they are called, so a test changes a
 * field between runs and the next run sees it. The results are checked in the answer and, where
 * something is stored, in the store.
 */
#include "meetings/language_model_tasks.h"
#include "meetings_fixture.h"

namespace quillora::meetings {
namespace {

class LanguageModelTasksTest : public MeetingsFixture {
 protected:
  void SetUp() override {
    notes_ = notes();
    meetings_ = meetings();
    settings_.post_process_providers = {settings::PostProcessProvider{"p1", "P", "http://x", false, std::nullopt, false}};
    // The id has to name an entry of the provider list above; one that does not is treated as no
    // provider configured.
    settings_.post_process_provider_id = "p1";
    settings_.selected_language = "en";
  }
  // Counting the reads lets a test show that a run failed before it asked for the settings.
  SettingsSource settings_source() {
    return [this] {
      ++settings_reads_;
      return settings_;
    };
  }
  // A scripted model: records the call and answers `reply_`.
  ProcessAction model() {
    return [this](const settings::AppSettings&, std::string_view text, std::string_view prompt) {
      inputs_.emplace_back(text);
      prompts_.emplace_back(prompt);
      // Runs once the text has been handed over and before the reply comes back, so a test can
      // change the document while the task waits.
      if (during_call_) during_call_();
      return reply_;
    };
  }

  std::shared_ptr<NoteManager> notes_;
  std::shared_ptr<MeetingManager> meetings_;
  settings::AppSettings settings_;
  int settings_reads_ = 0;
  // An empty optional means that the model gave no answer, unlike a blank string, which is an
  // answer without content.
  std::optional<std::string> reply_ = "reply";
  std::function<void()> during_call_;
  std::vector<std::string> inputs_, prompts_;
};

TEST_F(LanguageModelTasksTest, ChecksComeInOrderNotFoundEmptyThenProvider) {
  const int64_t blank = meetings_->create_meeting("b", "")->id;
  // The transcript holds white space only, which has to count as empty.
  ASSERT_TRUE(meetings_->update_meeting(blank, "b", " \n\t"));
  const int64_t note = notes_->create_note("n", "text")->id;
  settings_.post_process_provider_id = "absent";
  struct Case {
    int64_t id;
    const char* error;
  };
  // 999 does not exist at all, while the second id exists but belongs to a note, and a meeting
  // task must not find it.
  const Case cases[] = {{999, "MEETING_NOT_FOUND"}, {note, "MEETING_NOT_FOUND"}, {blank, "MEETING_EMPTY"}};
  for (const Case& c : cases) {
    auto answer = run_meeting_task(*meetings_, c.id, DocumentTask::Summary, settings_source(), model());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  // The configured provider is absent too, so all three runs had two things wrong; zero reads show
  // that the document is checked first.
  EXPECT_EQ(settings_reads_, 0);
  auto no_provider = run_note_task(*notes_, note, DocumentTask::Title, settings_source(), model());
  EXPECT_EQ(no_provider.error().message, "NO_AI_PROVIDER_CONFIGURED");
  EXPECT_TRUE(inputs_.empty());
  // A meeting without segments has no chapters: no settings, no provider needed.
  auto chapters = generate_meeting_chapter_titles(*meetings_, blank, settings_source(), model());
  ASSERT_TRUE(chapters);
  EXPECT_TRUE(chapters->empty());
  // The single read comes from the title run above; the chapter call added none.
  EXPECT_EQ(settings_reads_, 1);
}

TEST_F(LanguageModelTasksTest, PromptLanguageFollowsTheFirstTwoBytes) {
  const int64_t id = notes_->create_note("n", "  text ")->id;
  struct Case {
    const char* language;
    bool french;
  };
  // The comparison is by exact bytes: fr-CA passes by its first two, FR fails by its case, and f
  // is too short and must not be read past its end.
  const Case cases[] = {{"fr", true}, {"fr-CA", true}, {"FR", false}, {"f", false}, {"", false}, {"auto", false}};
  for (const Case& c : cases) {
    settings_.selected_language = c.language;
    // Cleared for each case, so that the size check shows exactly one model call per run.
    prompts_.clear();
    ASSERT_TRUE(run_note_task(*notes_, id, DocumentTask::Summary, settings_source(), model()));
    ASSERT_EQ(prompts_.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a test for the beginning
    // of the prompt.
    EXPECT_EQ(prompts_[0].rfind(c.french ? "Resume le texte suivant" : "Summarize the following text", 0), 0u)
        << c.language;
  }
  // The note was stored with blanks around its text; the model receives it trimmed.
  EXPECT_EQ(inputs_.back(), "text");
}

TEST_F(LanguageModelTasksTest, SummaryIsStoredTrimmedAndAnsweredAsReceived) {
  const int64_t id = meetings_->create_meeting("m", "")->id;
  ASSERT_TRUE(meetings_->add_segment(id, "we decided", 1, ""));
  reply_ = "- point\n";
  auto answer = run_meeting_task(*meetings_, id, DocumentTask::Summary, settings_source(), model());
  ASSERT_TRUE(answer);
  // The caller gets the reply untouched, with its newline, while the store keeps the trimmed form.
  EXPECT_EQ(*answer, "- point\n");
  EXPECT_EQ(meetings_->get_meeting(id)->summary, "- point");
  reply_ = " \n";
  // A blank reply fails just as a missing one does, each with the message of its own task.
  EXPECT_EQ(run_meeting_task(*meetings_, id, DocumentTask::Actions, settings_source(), model()).error().message,
            "Failed to extract actions");
  reply_ = std::nullopt;
  EXPECT_EQ(run_meeting_task(*meetings_, id, DocumentTask::Summary, settings_source(), model()).error().message,
            "Failed to generate summary");
  // Neither failed run wrote anything: the earlier summary survives and the actions stay empty.
  EXPECT_EQ(meetings_->get_meeting(id)->summary, "- point");
  EXPECT_EQ(meetings_->get_meeting(id)->action_items, "");
}

TEST_F(LanguageModelTasksTest, TitleCleaning) {
  struct Case {
    const char* reply;
    const char* title;  // empty: refused
  };
  // The ends are handled one by one and need not match. The fourth reply loses its leading double
  // quote and its final apostrophe, and the blank this uncovers stays, as nothing is trimmed
  // afterwards.
  const Case cases[] = {
      {"  \"'Weekly sync'\"\n", "Weekly sync"},
      {"\"\"", ""},
      {"'\"'", "\""},  // double quotes first, then apostrophes, once each
      {"\"Plan\" '", "Plan\" "},
      {"Roadmap", "Roadmap"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_title(c.reply), c.title) << c.reply;
  const int64_t id = notes_->create_note("old", "text")->id;
  // Two quotes clean down to nothing, so the run fails and the old title must remain.
  reply_ = "\"\"";
  EXPECT_EQ(run_note_task(*notes_, id, DocumentTask::Title, settings_source(), model()).error().message,
            "Failed to generate title");
  EXPECT_EQ(notes_->list_notes()->at(0).title, "old");
}

// Text dictated while the model works stays: the title store writes the title only.
TEST_F(LanguageModelTasksTest, ATitleStoredWhileASegmentIsAppendedKeepsTheSegment) {
  const int64_t id = meetings_->create_meeting("old", "")->id;
  ASSERT_TRUE(meetings_->add_segment(id, "first\n", 1, ""));
  const int64_t note = notes_->create_note("old", "first\n")->id;
  // The segment arrives after the task has read the transcript. Writing back the whole meeting as
  // it was read would lose "second", which is what the transcript check below would catch.
  during_call_ = [&] { ASSERT_TRUE(meetings_->add_segment(id, "second\n", 2, "")); };
  reply_ = "New title";
  EXPECT_EQ(*run_meeting_task(*meetings_, id, DocumentTask::Title, settings_source(), model()), "New title");
  during_call_ = [&] { ASSERT_TRUE(notes_->append(note, "second\n")); };
  EXPECT_EQ(*run_note_task(*notes_, note, DocumentTask::Title, settings_source(), model()), "New title");
  auto meeting = meetings_->get_meeting(id);
  EXPECT_EQ(meeting->title, "New title");
  EXPECT_EQ(meeting->transcript, "first\nsecond\n");
  EXPECT_EQ(notes_->list_notes()->at(0).content, "first\nsecond\n");
}

TEST_F(LanguageModelTasksTest, ChapterTitlesOnePerChapter) {
  struct Case {
    const char* reply;
    std::vector<std::string> titles;
  };
  // Each line loses its number or bullet and its quotes, and lines left empty, such as "3.", are
  // skipped without using up a chapter. The remaining lines are given out in order: surplus ones
  // are dropped, and chapters without a line keep the default title made from their own words.
  const Case cases[] = {
      {"1. Opening\r\n2) Budget\n- Close", {"Opening", "Budget", "Close"}},
      {"Only one", {"Only one", "c two words", "e three"}},
      {"a\nb\nc\nd\ne", {"a", "b", "c"}},
      {"\n  \n3.\n\"Quoted\"", {"Quoted", "c two words", "e three"}},
      {"2024 plans", {"plans", "c two words", "e three"}},  // a leading number is lost
      {"\u0664\u0665. Arabic digits", {"Arabic digits", "c two words", "e three"}},
  };
  const int64_t id = meetings_->create_meeting("m", "")->id;
  // Three chapters by their gaps.
  ASSERT_TRUE(meetings_->add_segment(id, "a one", 0, ""));
  // 200 s after the previous segment, well over the 90 s that split a chapter.
  ASSERT_TRUE(meetings_->add_segment(id, "c two words", 200000, ""));
  ASSERT_TRUE(meetings_->add_segment(id, "e three", 400000, ""));
  for (const Case& c : cases) {
    reply_ = c.reply;
    inputs_.clear();
    auto titles = generate_meeting_chapter_titles(*meetings_, id, settings_source(), model());
    ASSERT_TRUE(titles) << titles.error().message;
    EXPECT_EQ(*titles, c.titles) << c.reply;
    // The model sees the chapters as one numbered list, which is why replies may come back
    // numbered.
    EXPECT_EQ(inputs_.at(0), "1. a one\n2. c two words\n3. e three");
  }
  // A short reply is filled up with default titles, but no reply at all is an error.
  reply_ = std::nullopt;
  EXPECT_EQ(generate_meeting_chapter_titles(*meetings_, id, settings_source(), model()).error().message,
            "Failed to generate chapter titles");
}

}  // namespace
}  // namespace quillora::meetings
