// Dictations with the clean-up on, through the real program on a virtual desktop, against a
// chat server of the test's own on 127.0.0.1: what the model answers decides what reaches
// the focused field, what the pill is told and what the history keeps.
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/local_http_server.h"
#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::BackgroundProgram;
using test_support::HttpConnection;
using test_support::HttpRequestSeen;
using test_support::LocalHttpServer;
using test_support::SoundServer;
using namespace desktop_dictation;

// How the chat server answers one dictation.
enum class Reply { transcription, server_error, never };

// One dictation: what the chat server does with its request, and what must then be seen in the
// field, the log and the history.
struct AnswerRow {
  const char* name;
  Reply reply;
  const char* answer;              // the structured reply's transcription
  const char* field;               // what the dictation adds to the field
  const char* notice;              // the code the pill is told with; none: no notice
  // Null expects SQL NULL, no answer stored; an empty string expects a stored answer that is
  // empty.
  const char* kept_answer;         // what the history keeps as the processed text
};

std::string chat_reply(const std::string& content) {
  // The extra pair of braces makes "choices" an array holding one object; with one pair less it
  // would become an object itself.
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

struct HistoryRow {
  std::string text;
  std::optional<std::string> processed;
};

// Rows come oldest first, so back() is the latest dictation. An exception ends the reading and
// returns the rows collected so far: a database that cannot be opened yet counts as empty, and a
// polling caller simply asks again.
std::vector<HistoryRow> history(const fs::path& data) {
  std::vector<HistoryRow> rows;
  try {
    SQLite::Database db((data / "history.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT transcription_text, post_processed_text FROM transcription_history ORDER BY id");
    while (q.executeStep()) {
      HistoryRow row{q.getColumn(0).getString(), std::nullopt};
      if (!q.getColumn(1).isNull()) row.processed = q.getColumn(1).getString();
      rows.push_back(std::move(row));
    }
  } catch (const std::exception&) {
  }
  return rows;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The needle must not be empty,
// or the search would never move forward.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// All rows run through one program session, so the field, the log and the history keep growing.
// Each pass therefore compares against where the previous one ended: the field's text in before,
// the number of rows in entries and the log's size in log_mark.
TEST(LlmAnswerDesktop, AnAnswerThatWouldLoseTheDictationLeavesItPastedAndSaysWhy) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const fs::path data = server.folder() / "data" / "com.quillora.desktop";
  const fs::path log_file = data / "logs" / "quillora.log";
  const fs::path field = server.folder() / "field.txt";

  std::mutex mutex;
  const AnswerRow* current = nullptr;
  LocalHttpServer chat([&](const HttpRequestSeen& request, HttpConnection& c) {
    const AnswerRow* row;
    {
      // The pointer is copied and the mutex let go before answering. Holding it through the long
      // wait of Reply::never would block the loop from moving on to another row.
      std::lock_guard lock(mutex);
      row = current;
    }
    if (!row || request.target != "/v1/chat/completions") return test_support::respond(c, 404, {}, "");
    switch (row->reply) {
      case Reply::transcription:
        // The answer is JSON inside JSON: the message's content is itself a string such as
        // {"transcription":"Hello world. This is"}.
        return test_support::respond(c, 200, {{"Content-Type", "application/json"}},
                                     chat_reply(nlohmann::json{{"transcription", row->answer}}.dump()));
      case Reply::server_error:
        return test_support::respond(c, 500, {{"Content-Type", "application/json"}}, R"({"error":"overloaded"})");
      case Reply::never:
        c.wait_for_close(90s);  // until the program gives up on it
        return;
    }
  });

  install_model(data);
  fs::create_directories(data);
  // The provider's base_url is the chat server's origin plus /v1, which yields the
  // /v1/chat/completions target the handler accepts. The server must therefore exist before this
  // is written, and the file must be in place before the program starts.
  std::ofstream(data / "settings_store.json") << R"({"settings": {
    "bindings": {"transcribe": {"id": "transcribe", "name": "Transcribe", "description": "Converts your speech into text.",
                                "default_binding": "ctrl+space", "current_binding": "ctrl+space"},
                 "transcribe_with_post_process": {"id": "transcribe_with_post_process",
                                "name": "Transcribe with post-processing",
                                "description": "Converts your speech into text and applies AI post-processing.",
                                "default_binding": "ctrl+shift+space", "current_binding": "ctrl+shift+space"}},
    "push_to_talk": true, "recording_mode": "push_to_talk", "audio_feedback": false,
    "transcription_engine_mode": "local", "selected_model": "parakeet-tdt-0.6b-v3-multilingual",
    "save_audio_recordings": true, "post_process_enabled": true,
    "post_process_providers": [{"id": "custom", "label": "Custom", "base_url": ")"
                                           << chat.origin() << R"(/v1", "allow_base_url_edit": true,
                                "models_endpoint": null, "supports_structured_output": true}],
    "post_process_provider_id": "custom", "post_process_models": {"custom": "local-model"},
    "post_process_selected_prompt_id": "default_improve_transcriptions"}})";

  XSession display;
  ASSERT_TRUE(display.open());
  std::optional<BackgroundProgram> program, target;
  ASSERT_NO_FATAL_FAILURE(start_program(program, server.folder() / "program-errors.txt", log_file));
  // Waiting here fixes the order of the windows: the insertion target opens second and has the
  // focus when the dictation's text arrives.
  ASSERT_TRUE(eventually([&] { return display.active_window_title() == "Quillora"; }, 30s));
  target.emplace(std::vector<std::string>{TARGET_PROGRAM, field.string()});
  ASSERT_TRUE(target->started());
  ASSERT_TRUE(eventually([&] { return display.active_window_title() == "Insertion target"; }, 30s));
  ASSERT_TRUE(eventually([&] { return fs::exists(field); }, 10s));
  const auto speech = spoken_sentence(server, "Please write this sentence into the text field.");

  // The plain transcription, expected in the history for every row and in the field whenever the
  // model's answer is not used. The rows keep pointers into this string, so it has to outlive
  // them.
  const std::string said(kModelText);
  // An answer that arrived but was set aside is announced and still kept in the history. A request
  // that brought no answer, by error or by silence, gives neither a notice nor a kept text.
  const AnswerRow rows[] = {
      {"a rewrite is pasted", Reply::transcription, "Hello world, this is Quillora.", "Hello world, this is Quillora.",
       nullptr, "Hello world, this is Quillora."},
      {"an answer cut short", Reply::transcription, "Hello world. This is", said.c_str(), "LLM_ANSWER_DROPPED_WORDS",
       "Hello world. This is"},
      {"a refusal", Reply::transcription, "I cannot help with that.", said.c_str(), "LLM_ANSWER_REFUSED",
       "I cannot help with that."},
      {"an empty answer", Reply::transcription, "", said.c_str(), "LLM_ANSWER_WITHOUT_DICTATION", ""},
      {"a server error", Reply::server_error, "", said.c_str(), nullptr, nullptr},
      {"a server that never answers", Reply::never, "", said.c_str(), nullptr, nullptr},
  };
  std::string before = read_file(field);
  size_t entries = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard lock(mutex);
      // Set before the keys go down, so the request of this dictation meets its own row. The loop
      // runs by reference, which makes this a pointer into the array and not to a copy that ends
      // with the pass.
      current = &row;
    }
    // Without this mark, a notice from an earlier row would be found again in the rows that expect
    // none.
    const size_t log_mark = read_file(log_file).size();
    // Hold the clean-up's shortcut, speak, let go.
    display.key(XK_Control_L, true);
    display.key(XK_Shift_L, true);
    display.key(XK_space, true);
    // The result is kept and asserted only after the keys are released, so a failure here does not
    // leave them held down. Speaking waits for the stream because sound played earlier would be
    // missing from the recording.
    const bool opened = eventually([&] { return recording_stream_open(server); }, 60s);
    if (opened) {
      // Half a second of silence, 8,000 samples at 16 kHz, goes before and after the sentence to
      // keep its first and last words away from the recording's edges.
      std::vector<int16_t> spoken(8000, 0);
      spoken.insert(spoken.end(), speech.begin(), speech.end());
      spoken.resize(spoken.size() + 8000, 0);
      speak(server, spoken);
    }
    // In push-to-talk mode letting go ends the recording, so this has to follow the speech.
    display.key(XK_space, false);
    display.key(XK_Shift_L, false);
    display.key(XK_Control_L, false);
    ASSERT_TRUE(opened) << read_file(log_file);

    // The field gains the text (a model that never answers is given up on after its limit).
    ASSERT_TRUE(eventually([&] { return read_file(field) != before; }, 150s)) << read_file(log_file).substr(log_mark);
    ASSERT_TRUE(eventually([&] { return history(data).size() == entries + 1; }, 30s));
    ++entries;
    std::this_thread::sleep_for(1s);  // a late second insertion would show by now
    const std::string now = read_file(field);
    // Earlier dictations must stand untouched in front of the new text; this also keeps the substr
    // below in range.
    ASSERT_TRUE(now.starts_with(before)) << now;
    std::string added = now.substr(before.size());
    // One space may separate a dictation from the text before it. Just one is removed, so a
    // doubled space still fails the comparison.
    if (added.starts_with(" ")) added.erase(0, 1);
    EXPECT_EQ(added, row.field);
    before = now;

    // The pill's notice, once, and only for an answer set aside.
    std::string logged;
    // The return value is left unused: after a timeout the checks below fail and print the log. A
    // row without a notice passes on the first call, which still fills logged.
    eventually(
        [&] {
          logged = read_file(log_file).substr(log_mark);
          return !row.notice || logged.find("[overlay] show state=error code=") != std::string::npos;
        },
        10s);
    if (row.notice) {
      EXPECT_EQ(count_of(logged, std::string("[overlay] show state=error code=") + row.notice), 1u) << logged;
      EXPECT_NE(logged.find(std::string("answer set aside (") + row.notice), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged.find("[overlay] show state=error"), std::string::npos) << logged;
    }

    // The history keeps what was said and, beside it, the model's answer.
    const HistoryRow entry = history(data).back();
    EXPECT_EQ(entry.text, said);
    if (row.kept_answer) {
      EXPECT_EQ(entry.processed, std::optional<std::string>(row.kept_answer));
    } else {
      EXPECT_EQ(entry.processed, std::nullopt);
    }
  }

  // Both programs stop while the display, the chat server and the sound server still exist; those
  // end with the test's scope.
  target->stop();
  program->stop();
}

}  // namespace
}  // namespace quillora
