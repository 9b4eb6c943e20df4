/*
 * Drives the actions that append dictated text to the active meeting or note and create a document
 * when there is no usable active one. Each action gets a bundle of the two stores, a process list
 * and an event recorder; the tests then read the stores and the recorded events. The active ids
 * live outside the fixture and would leak from one test to the next, so they are cleared before
 * and after each. Clock and time zone are fixed because titles and segment times come from them.
 */
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "meetings/dictation_actions.h"
#include "meetings_fixture.h"
#include "platform/fake/fake_process_list.h"
#include "test_support/event_recorder.h"

namespace quillora::meetings {
namespace {

constexpr int64_t kOct9At1407 = 1760018850000;  // 2025-10-09 14:07:30 UTC

class DictationActionsTest : public MeetingsFixture {
 protected:
  // tzset makes the C library read the new TZ, without which the 14:07 in the expected titles
  // would depend on the machine. The bundle is filled last, since before that point the store
  // pointers are still null.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_.set_unix_ms(kOct9At1407);
    set_active(active_meeting(), std::nullopt);
    set_active(active_note(), std::nullopt);
    notes_ = notes();
    meetings_ = meetings();
    to_ = {meetings_, notes_, processes_, recorder_};
  }
  void TearDown() override {
    set_active(active_meeting(), std::nullopt);
    set_active(active_note(), std::nullopt);
  }
  // Hands over the events since the previous call and empties the recorder, so the counts in a
  // test cover only the latest steps.
  std::vector<std::pair<std::string, Json>> take_events() {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : recorder_->events()) {
      EXPECT_EQ(e.target, std::nullopt) << e.name << " goes to every window";
      // Going through the dumped text gives the checks a value built from what would be
      // serialized.
      out.emplace_back(e.name, Json::parse(e.payload.dump()));
    }
    recorder_->clear();
    return out;
  }

  std::shared_ptr<NoteManager> notes_;
  std::shared_ptr<MeetingManager> meetings_;
  std::shared_ptr<platform::FakeProcessList> processes_ = std::make_shared<platform::FakeProcessList>();
  std::shared_ptr<test_support::EventRecorder> recorder_ = std::make_shared<test_support::EventRecorder>();
  DocumentDictation to_;
};

TEST_F(DictationActionsTest, AMeetingIsCreatedFromTheRunningAppThenAppendedTo) {
  // The first name matches no meeting app and must be passed over.
  processes_->set({"bash", "Zoom.exe"});
  // Blanks around the text are cut and one newline is added, so this is stored as "hello\n".
  append_transcription_to_meeting(to_, "  hello \n");
  auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "meeting-created");
  EXPECT_EQ(events[0].second["title"], "Zoom \u2014 Oct 09, 14:07");
  EXPECT_EQ(events[0].second["app_name"], "Zoom");
  // The created event goes out before the append, so it shows an empty document; the text follows
  // in the second event.
  EXPECT_EQ(events[0].second["transcript"], "");
  EXPECT_EQ(events[0].second["segments"], Json::array());
  const int64_t id = events[0].second["id"];
  EXPECT_EQ(events[1].first, "meeting-segment-added");
  // Comparing the dumped form also fails on a key that is extra or missing.
  EXPECT_EQ(events[1].second.dump(),
            Json({{"id", id}, {"segment_id", 1}, {"text", "hello\n"}, {"timestamp_ms", kOct9At1407}}).dump());
  EXPECT_EQ(get_active(active_meeting()), id);

  append_transcription_to_meeting(to_, "world");
  // The active id from the first call is used, so the process list is needed only when a meeting
  // is created.
  EXPECT_EQ(processes_->reads(), 1);  // no second scan
  auto meeting = meetings_->get_meeting(id);
  EXPECT_EQ(meeting->transcript, "hello\nworld\n");
  ASSERT_EQ(meeting->segments.size(), 2u);
  EXPECT_EQ(meeting->segments[1].content, "world\n");
  EXPECT_EQ(meeting->segments[1].speaker, "");
  EXPECT_EQ(meetings_->list_meetings()->size(), 1u);

  // Blank text: nothing at all.
  LogCapture logs{kMeetingLogTargets};
  // U+3000, the ideographic space, counts as blank too, not only ASCII white space.
  append_transcription_to_meeting(to_, " \t\u3000\n");
  append_transcription_to_note(to_, "");
  // The one event belongs to the "world" append above, which had not been taken yet; the two blank
  // calls add none.
  EXPECT_EQ(take_events().size(), 1u);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(notes_->list_notes()->empty());
}

TEST_F(DictationActionsTest, DetectionFollowsTheTableOrder) {
  struct Case {
    std::vector<std::string> processes;
    std::optional<std::string> app;
  };
  // Matching ignores case and accepts a longer name around the searched text, as GoogleMeetHelper
  // and FACETIME show. The word meet alone is not enough, and a browser does not count as a
  // meeting app.
  const Case cases[] = {
      {{"zoom"}, "Zoom"},
      {{"MSTeams.exe"}, "Microsoft Teams"},
      {{"google-chrome"}, std::nullopt},
      {{"meet"}, std::nullopt},
      {{"GoogleMeetHelper"}, "Google Meet"},
      {{"Discord", "zoom"}, "Discord"},  // the first process that matches wins
      {{"slack-teams"}, "Microsoft Teams"},  // within one process, the first row wins
      {{"FACETIME"}, "FaceTime"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    processes_->set(c.processes);
    EXPECT_EQ(detect_meeting_app(*processes_), c.app) << (c.processes.empty() ? "" : c.processes[0]);
  }
  // Nothing running: the fallback name.
  processes_->set({});
  // The loop only called the detection, which creates nothing, so this append makes the single
  // meeting listed below.
  append_transcription_to_meeting(to_, "x");
  auto listed = meetings_->list_meetings();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).title, "Meeting \u2014 Oct 09, 14:07");
  EXPECT_EQ(listed->at(0).app_name, "Meeting");
}

TEST_F(DictationActionsTest, NotesAreCreatedAppendedAndReplacedWhenDeleted) {
  append_transcription_to_note(to_, "first");
  append_transcription_to_note(to_, " second ");
  auto events = take_events();
  // One created event and two segment events: the second call found the active note.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "note-created");
  EXPECT_EQ(events[0].second["title"], "Note - Oct 09, 14:07");
  EXPECT_EQ(events[0].second["content"], "");
  const int64_t id = events[0].second["id"];
  EXPECT_EQ(events[2].second.dump(), Json({{"id", id}, {"text", "second\n"}}).dump());
  EXPECT_EQ(notes_->list_notes()->at(0).content, "first\nsecond\n");

  // The active note was deleted behind the action's back: the dictation is not lost.
  ASSERT_TRUE(notes_->delete_note(id));
  LogCapture logs{kMeetingLogTargets};
  append_transcription_to_note(to_, "kept");
  events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "note-created");
  EXPECT_EQ(events[1].first, "note-segment-added");
  auto left = notes_->list_notes();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).content, "kept\n");
  // The replacement becomes active, so further dictation goes there and does not create yet
  // another note.
  EXPECT_EQ(get_active(active_note()), left->at(0).id);
  EXPECT_TRUE(logs.has_prefix(log::Level::warn, "note: active note #"));
}

TEST_F(DictationActionsTest, AStaleActiveMeetingStartsANewOne) {
  const int64_t gone = meetings_->create_meeting("old", "Zoom")->id;
  ASSERT_TRUE(meetings_->delete_meeting(gone));
  // Creating through the store does not make a meeting active, so the stale id is set by hand.
  set_active(active_meeting(), gone);
  append_transcription_to_meeting(to_, "kept");
  auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "meeting-created");
  EXPECT_EQ(events[1].first, "meeting-segment-added");
  auto listed = meetings_->list_meetings();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).transcript, "kept\n");
  // SQLite may give a deleted highest row id to the next insert unless the table forbids it; a new
  // meeting must not take over the old id.
  EXPECT_NE(listed->at(0).id, gone);
}

// A set during an action waits for the whole action: the action's document is
// created and appended first, then the set replaces it.
TEST_F(DictationActionsTest, ASetWaitsForTheRunningAction) {
  // Stops the action in the middle: the scan for a meeting app comes before the meeting is
  // created, so while it waits no document exists yet. A promise can be fulfilled only once, so
  // this list supports a single scan. The promises are mutable because the overridden method is
  // const.
  class BlockingList final : public platform::ProcessList {
   public:
    std::vector<std::string> executable_names() const override {
      entered.set_value();
      release.get_future().wait();
      return {"zoom"};
    }
    mutable std::promise<void> entered;
    mutable std::promise<void> release;
  };
  auto blocking = std::make_shared<BlockingList>();
  const DocumentDictation to{meetings_, nullptr, blocking, recorder_};

  std::thread action([&] { append_transcription_to_meeting(to, "during"); });
  // Waits until the action is inside the scan. Without this the set could run first and the test
  // would prove nothing.
  blocking->entered.get_future().wait();
  auto set = std::async(std::launch::async, [] { set_active(active_meeting(), 777); });
  // A set that did not wait would be ready well within 100 ms.
  EXPECT_EQ(set.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must come before the join, or the action would wait for the release and the test for the
  // action.
  blocking->release.set_value();
  action.join();
  set.wait();
  // 777 belongs to no meeting, as set_active does not look it up. Had the set run first, the id of
  // the new meeting would stand here.
  EXPECT_EQ(get_active(active_meeting()), 777);
  auto listed = meetings_->list_meetings();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).transcript, "during\n");
}

TEST_F(DictationActionsTest, AMissingStoreIsAWarningOnly) {
  // The bundle is wholly empty, so the missing store has to be noticed before the process list or
  // the recorder is used.
  const DocumentDictation bare{};
  LogCapture logs{kMeetingLogTargets};
  append_transcription_to_meeting(bare, "x");
  append_transcription_to_note(bare, "x");
  EXPECT_EQ(logs.leveled(), (std::vector<std::string>{"WARN meeting: MeetingManager not found in app state",
                                                      "WARN note: NoteManager not found in app state"}));
}

}  // namespace
}  // namespace quillora::meetings
