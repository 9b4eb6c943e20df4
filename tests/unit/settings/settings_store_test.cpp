/*
 * Runs SettingsStore against a real file in a temporary folder, with a fake credential store, a
 * clock set by hand and captured log lines. A read loads the record, lets a step and the load
 * passes change it, saves what they report and only then fills in the keys from the credential
 * store; a save moves keys out of the file. The tests compare the settings handed to the caller
 * with the text on disk. Others cover unreadable or unusable files, watchers, and updates running
 * at the same time through several store objects of one file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <thread>

#include "core/log.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/defaults.h"
#include "settings/secure_store.h"
#include "settings/settings_store.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace quillora::settings {
namespace {

namespace fs = std::filesystem;
using platform::CredentialError;
using platform::FakeCredentialStore;
using Op = FakeCredentialStore::Operation;
using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps the bytes as they are, which the comparisons of kept-aside files need. A
// missing file gives an empty text, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "settings_store.json";
    credentials_ = std::make_shared<FakeCredentialStore>();
  }

  // Several calls give separate store objects that share the file and the fake credential store,
  // which is how the tests play a second writer.
  SettingsStore store() { return SettingsStore(file_, credentials_, clock_); }
  Json stored() { return Json::parse(read_text(file_)); }
  std::string all_logs() {
    std::string out;
    for (const auto& m : logs_.messages()) out += m + "\n";
    return out;
  }
  bool logged(log::Level level, const std::string& part) { return logs_.contains(level, part); }
  std::vector<fs::path> kept_aside() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with("settings_store.json.unreadable-")) out.push_back(e.path());
    }
    return out;
  }

  test_support::LogCapture logs_;
  // Must stay above dir_: members are initialised in the order of their declaration, and dir_
  // takes its path from this one.
  test_support::TempDir folder_;
  const fs::path dir_ = folder_.path();
  fs::path file_;
  ManualClock clock_{1'765'000'000'000};
  std::shared_ptr<FakeCredentialStore> credentials_;
};

TEST_F(SettingsStoreTest, FreshFolderGetsTheDefaultRecordSortedAndWithoutSecrets) {
  credentials_->put(kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-cloud");
  credentials_->put(kCredentialService, "settings.cloud_transcription_api_key.groq", "gsk-groq");
  auto s = store();
  const AppSettings settings = s.get_settings();

  // The keys appear in what the caller gets and nowhere in the file: the stored record is compared
  // further down with the defaults as they are, without the two keys.
  AppSettings expected = build_default_settings();
  expected.post_process_api_keys["quillora-cloud"] = "sk-cloud";
  expected.cloud_transcription_api_keys["groq"] = "gsk-groq";
  EXPECT_EQ(settings, expected);

  ASSERT_TRUE(fs::exists(file_));
  // Masking with perms::all leaves the permission bits, which must be exactly owner read and
  // write: the equality also fails if group or others get access.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = read_text(file_);
  EXPECT_THAT(text, Not(HasSubstr("sk-cloud")));
  EXPECT_THAT(text, Not(HasSubstr("gsk-groq")));
  const Json root = Json::parse(text);
  ASSERT_EQ(root.size(), 1u);
  const Json& record = root.at("settings");
  EXPECT_EQ(record, *settings_to_json_value(build_default_settings()));
  EXPECT_EQ(record.size(), 69u);
  // The file lists the members in ascending byte order.
  std::vector<std::string> order;
  size_t at = text.find("\"settings\": {");
  for (size_t i = 0; i < kAppSettingsFieldCount; ++i) {
    // Members of the record start a line with four spaces; those nested deeper have more, so the
    // quote in the pattern keeps them out. The pattern is six characters long, a line break, four
    // spaces and a quote, hence the offset of 6 to the name. The raw text is searched because
    // parsing it into a Json would lose the order.
    at = text.find("\n    \"", at + 1);
    ASSERT_NE(at, std::string::npos);
    order.push_back(text.substr(at + 6, text.find('"', at + 6) - at - 6));
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), "adaptive_machine_profile");
  EXPECT_EQ(order.back(), "workspace_custom_words");
}

TEST_F(SettingsStoreTest, SavesEmptyEveryKeyAndReadersGetThemFromTheCredentialStore) {
  auto s = store();
  AppSettings settings = s.get_settings();
  settings.post_process_api_keys["quillora-cloud"] = "sk-new-key";
  settings.cloud_transcription_api_keys["groq"] = " gsk-untrimmed";
  ASSERT_TRUE(s.write_settings(settings));

  EXPECT_EQ(stored()["settings"]["post_process_api_keys"], Json::parse(R"({"quillora-cloud": ""})"));
  EXPECT_EQ(stored()["settings"]["cloud_transcription_api_keys"], Json::parse(R"({"groq": ""})"));
  // A key the credential store lacked was moved there before the file lost it.
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), "sk-new-key");
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.cloud_transcription_api_key.groq"), " gsk-untrimmed");
  AppSettings again = s.get_settings();
  EXPECT_EQ(again.post_process_api_keys.at("quillora-cloud"), "sk-new-key");
  EXPECT_EQ(again.cloud_transcription_api_keys.at("groq"), " gsk-untrimmed");

  // The credential store holds the newest key: a stale copy never overwrites it.
  credentials_->put(kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-newer");
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.debug_mode = true; }));
  ASSERT_TRUE(s.persist_settings(again));
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), "sk-newer");

  // The marker of a configured key is never stored as a key.
  settings.post_process_api_keys["quillora-cloud"] = "__configured__";
  ASSERT_TRUE(s.write_settings(settings));
  const std::string text = read_text(file_);
  for (const char* secret : {"sk-new-key", "gsk-untrimmed", "sk-newer", "__configured__"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    EXPECT_THAT(all_logs(), Not(HasSubstr(secret)));
  }
}

TEST_F(SettingsStoreTest, AKeyTheCredentialStoreRefusesStaysRecoverable) {
  auto s = store();
  credentials_->fail(Op::write, CredentialError::no_storage_access("the keyring is locked"));
  auto written = s.update_settings([](AppSettings& x) { x.post_process_api_keys["quillora-cloud"] = "sk-precious"; });
  // The update still reports success: the key is not lost, as it stays in the file, and a later
  // read finds it there because the credential store has none.
  ASSERT_TRUE(written);

  EXPECT_EQ(stored()["settings"]["post_process_api_keys"]["quillora-cloud"], "sk-precious");
  EXPECT_TRUE(logged(log::Level::warn, "stays in the settings file"));
  EXPECT_THAT(all_logs(), Not(HasSubstr("sk-precious")));
  EXPECT_EQ(s.get_settings().post_process_api_keys.at("quillora-cloud"), "sk-precious");

  // A read failure does not drop it either.
  credentials_->fail(Op::read, CredentialError::platform_failure("bus gone"));
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.debug_mode = true; }));
  EXPECT_EQ(stored()["settings"]["post_process_api_keys"]["quillora-cloud"], "sk-precious");

  // Once the credential store takes it, the next save moves it out of the file.
  credentials_->fail(Op::write, std::nullopt);
  credentials_->fail(Op::read, std::nullopt);
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.debug_mode = false; }));
  EXPECT_EQ(stored()["settings"]["post_process_api_keys"]["quillora-cloud"], "");
  EXPECT_EQ(credentials_->peek(kCredentialService, "settings.post_process_api_key.quillora-cloud"), "sk-precious");
}

TEST_F(SettingsStoreTest, UnreadableRecordIsKeptAsideAndReplacedByTheDefaults) {
  // min_2 is not an accepted spelling, and it is 5 bytes long, the number given in the log line.
  // The member "other" does not belong to the record and has to survive its replacement.
  const std::string original =
      R"({"other": [1, 2], "settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": true,)"
      R"( "model_unload_timeout": "min_2", "selected_model": "mine"}})";
  write_text(file_, original);
  auto s = store();
  EXPECT_EQ(s.get_settings(), build_default_settings());

  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename(), "settings_store.json.unreadable-1765000000000");
  EXPECT_EQ(read_text(aside[0]), original);
  EXPECT_TRUE(logged(log::Level::error, "unknown variant (5 bytes), expected"));
  EXPECT_EQ(stored()["settings"], *settings_to_json_value(build_default_settings()));
  EXPECT_EQ(stored()["other"], Json::parse("[1, 2]"));

  // Later reads find a readable record and keep nothing else aside.
  s.get_settings();
  EXPECT_EQ(kept_aside().size(), 1u);
}

TEST_F(SettingsStoreTest, MessagesAboutUnreadableRecordsNeverQuoteTheirTexts) {
  write_text(file_, R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": true,)"
                    R"( "cloud_transcription_api_keys": "gsk-\"leaked\"-key"}})");
  store().get_settings();
  EXPECT_TRUE(logged(log::Level::error, "invalid type: string (18 bytes), expected a map"));
  const fs::path other = dir_ / "other" / "settings_store.json";
  fs::create_directories(other.parent_path());
  // The bare token makes the text invalid JSON, where a parser's own message tends to quote the
  // offending input; the log must not pass that on.
  write_text(other, "{\"settings\": sk-leaked-token}");
  SettingsStore(other, credentials_, clock_).get_settings();
  EXPECT_TRUE(logged(log::Level::error, "[settings] The settings store "));
  // An enumeration member holding a pasted key, backticks and all.
  const fs::path third = dir_ / "third" / "settings_store.json";
  fs::create_directories(third.parent_path());
  write_text(third, R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": true,)"
                    R"( "model_unload_timeout": "sk-`leaked`-key"}})");
  SettingsStore(third, credentials_, clock_).get_settings();
  // sk- has 3 bytes, the backticks 1 each, leaked 6 and -key 4, which makes 15. The backticks
  // matter because the reader's message puts the variant between backticks, so a search for the
  // next backtick would end inside the key and leave part of it in the log.
  EXPECT_TRUE(logged(log::Level::error, "unknown variant (15 bytes), expected"));
  EXPECT_THAT(all_logs(), Not(HasSubstr("leaked")));
  EXPECT_THAT(all_logs(), Not(HasSubstr("leaked")));
}

TEST_F(SettingsStoreTest, UnreadableFilesAreKeptAsideBeforeAFreshStoreReplacesThem) {
  // A cut-off object, a root that is not an object, an empty file, a record of the wrong type and
  // bytes that are not UTF-8: different kinds of damage that must all end the same way.
  const std::string texts[] = {"{\"settings\": {", "[1, 2]", "", "{\"settings\": \"a string\"}", "\xff\xfe"};
  int n = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // A folder of its own for each text lets the test expect exactly one kept-aside file, although
    // the unmoved clock gives them all the same number.
    const fs::path folder = dir_ / std::to_string(n++);
    fs::create_directories(folder);
    write_text(folder / "settings_store.json", text);
    SettingsStore s(folder / "settings_store.json", credentials_, clock_);
    EXPECT_EQ(s.get_settings(), build_default_settings());

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename() != "settings_store.json") aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "settings_store.json.unreadable-1765000000000");
    EXPECT_EQ(read_text(aside[0]), text);
    EXPECT_EQ(Json::parse(read_text(folder / "settings_store.json"))["settings"],
              *settings_to_json_value(build_default_settings()));
  }
  EXPECT_TRUE(logged(log::Level::error, "[settings] The settings store "));
}

TEST_F(SettingsStoreTest, NumbersBeyondDoubleRangeMakeTheFileUnreadableNotTheProcessEnd) {
  // 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308, so the failure is
  // one of range and not of syntax. It must lead to the same recovery instead of an exception that
  // leaves the store.
  const std::string text = R"({"settings": {"bindings": {}, "push_to_talk": true, "paste_delay_ms": 1e400}})";
  write_text(file_, text);
  auto s = store();
  EXPECT_EQ(s.get_settings(), build_default_settings());
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), text);
  EXPECT_TRUE(logged(log::Level::error, "[settings] The settings store "));
}

TEST_F(SettingsStoreTest, StoreThatCannotBeOpenedGivesBareDefaultsAndRefusesWrites) {
  fs::create_directories(file_);  // a folder where the file should be
  credentials_->put(kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-cloud");
  auto s = store();
  const AppSettings settings = s.get_settings();
  EXPECT_EQ(settings, build_default_settings());  // no pass, no keys filled in
  EXPECT_TRUE(logged(log::Level::error, "[settings] Failed to initialize settings store: "));

  auto written = s.write_settings(settings);
  // Writing differs from reading here: a read falls back to the defaults, but a write has to
  // report failure, since the caller would otherwise take the change for saved.
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, HasSubstr("[settings] Failed to initialize settings store for write: "));
  EXPECT_FALSE(s.update_settings([](AppSettings& x) { x.debug_mode = true; }));
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_TRUE(kept_aside().empty());
}

// A store that stays unusable is reported once, naming the file and what is wrong with
// it, however often it is read.
TEST_F(SettingsStoreTest, AnUnusableStoreIsReportedOnceInPlainWords) {
  fs::create_directories(file_);
  auto s = store();
  for (int i = 0; i < 16; ++i) s.get_settings();
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& r : logs_.records())
      if (r.level == log::Level::error) out.push_back(r.message);
    return out;
  };
  ASSERT_EQ(errors().size(), 1u) << all_logs();
  EXPECT_THAT(errors()[0], HasSubstr(file_.string() + " is a folder, where the settings file should be"));
  // The report is remembered beyond the single store object, or this read would add a second
  // error.
  store().get_settings();  // another store object of the same file
  EXPECT_EQ(errors().size(), 1u) << all_logs();
}

TEST_F(SettingsStoreTest, FailedSaveIsReported) {
  auto s = store();
  s.get_settings();
  fs::remove_all(dir_);
  // An ordinary file at the folder's path means that the store can neither open its file there nor
  // create the folder again.
  write_text(dir_, "a file where the folder was");
  auto written = s.write_settings(build_default_settings());
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message, HasSubstr("Failed to save settings store: "));
  EXPECT_TRUE(logged(log::Level::warn, "Failed to save settings store: "));
  fs::remove(dir_);
  fs::create_directories(dir_);
}

TEST_F(SettingsStoreTest, ConcurrentUpdatesOfDifferentMembersAllSurvive) {
  auto s = store();
  auto other = store();  // a second store object of the same file shares its lock
  constexpr int kRounds = 60;
  std::thread a([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Changes one member and must keep the other thread's. Had this update read model-10 and
      // saved after model-11 was written, it would bring model-10 back; a lock held from the read
      // to the write prevents that.
      ASSERT_TRUE(s.update_settings([i](AppSettings& x) { x.paste_delay_ms = static_cast<uint64_t>(i); }));
    }
  });
  std::thread b([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(other.update_settings([i](AppSettings& x) { x.selected_model = "model-" + std::to_string(i); }));
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(other.get_settings().bindings.size(), 12u);
  });
  a.join();
  b.join();
  reader.join();
  const AppSettings last = store().get_settings();
  EXPECT_EQ(last.paste_delay_ms, static_cast<uint64_t>(kRounds));
  EXPECT_EQ(last.selected_model, "model-" + std::to_string(kRounds));
  EXPECT_EQ(stored()["settings"]["paste_delay_ms"], kRounds);
}

// A watcher hears of every change of the record by any store object of its file (a
// write, an update, the first read's save of the defaults), not of plain reads, and no
// more once it lets go of its handle; the handle outlives the store object it came from.
TEST_F(SettingsStoreTest, WatchersHearOfEveryChangeByAnyStoreOfTheFile) {
  std::atomic<int> heard{0};
  std::shared_ptr<void> watch;
  {
    auto watched = store();
    watch = watched.watch_changes([&] { ++heard; });
  }
  auto s = store();
  (void)s.get_settings();  // a fresh folder: the defaults are saved
  // The check directly after the call needs the watcher to have run before the call returns; the
  // ones below rely on the same.
  EXPECT_EQ(heard, 1);
  (void)s.get_settings();
  EXPECT_EQ(heard, 1);
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.llm_auto_mode = true; }));
  EXPECT_EQ(heard, 2);
  // The inner read adds nothing to the count. The write counts although it saves the record just
  // read, so a notice means that a write took place, not that a value differs.
  ASSERT_TRUE(store().write_settings(s.get_settings()));
  EXPECT_EQ(heard, 3);
  watch.reset();
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.llm_auto_mode = false; }));
  EXPECT_EQ(heard, 3);
}

// A whole write that comes while an update is between its read and its write lands after
// the update, never under it: the update must not write back the record it read before.
TEST_F(SettingsStoreTest, AWholeWriteDuringAnUpdateIsKept) {
  auto s = store();
  auto other = store();
  // reading tells the test that the update has its record in hand, and release lets it go on.
  // Together they hold the update open between its read and its write without guessing at timing.
  // A promise can be set only once, so the callback must run a single time.
  std::promise<void> reading, release;
  auto released = release.get_future();
  std::thread update([&] {
    EXPECT_TRUE(s.update_settings([&](AppSettings& x) {
      reading.set_value();
      released.wait();
      x.paste_delay_ms = 77;
    }));
  });
  reading.get_future().wait();
  std::thread write([&] {
    AppSettings whole = other.get_settings();
    whole.selected_model = "written-during-the-update";
    EXPECT_TRUE(other.write_settings(std::move(whole)));
  });
  // Before the update goes on, the write has had every chance to land under it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  update.join();
  write.join();
  // paste_delay_ms is not checked: the other store may have read the whole record before 77 was
  // saved, and its write then carries the older value.
  EXPECT_EQ(store().get_settings().selected_model, "written-during-the-update");
}

// A pass that turns selected_language to fr and keeps notes for the test. A second run finds fr
// and reports no change, so the pass settles after one save. With report_change off it changes the
// record but says it did not.
class RecordingPasses : public SettingsLoadPasses {
 public:
  // The return value decides whether the store saves the changed record. at() throws for a missing
  // entry, so the record must have one for this provider.
  bool run(AppSettings& settings, Read read) override {
    reads.push_back(read);
    // Sees the record before the keys are filled in.
    key_seen = settings.post_process_api_keys.at("quillora-cloud");
    if (settings.selected_language == "fr") return false;
    settings.selected_language = "fr";
    return report_change;
  }
  std::vector<Read> reads;
  std::string key_seen;
  bool report_change = true;
};

TEST_F(SettingsStoreTest, LoadPassesRunBeforeTheKeysAreFilledAndTheirChangesAreSaved) {
  credentials_->put(kCredentialService, "settings.post_process_api_key.quillora-cloud", "sk-cloud");
  auto s = store();
  auto passes = std::make_shared<RecordingPasses>();
  s.set_load_passes(passes);

  EXPECT_EQ(s.get_settings().selected_language, "fr");
  // Empty at this point although the credential store has the key, so saving what a pass changed
  // cannot carry that key into the file.
  EXPECT_EQ(passes->key_seen, "");
  EXPECT_EQ(stored()["settings"]["selected_language"], "fr");
  EXPECT_THAT(read_text(file_), Not(HasSubstr("sk-cloud")));

  // A pass that changes the record without reporting it is not saved.
  ASSERT_TRUE(s.update_settings([](AppSettings& x) { x.selected_language = "en"; }));
  passes->report_change = false;
  // The caller still gets fr: an unreported change reaches the result of this read, while the file
  // keeps en.
  EXPECT_EQ(s.get_settings_fast().selected_language, "fr");
  EXPECT_EQ(stored()["settings"]["selected_language"], "en");
  EXPECT_EQ(passes->reads.back(), SettingsLoadPasses::Read::fast);
  EXPECT_EQ(passes->reads.front(), SettingsLoadPasses::Read::full);
}

TEST_F(SettingsStoreTest, StepOnStoredRecordsRunsBeforeThePassesAndSaves) {
  write_text(file_, R"({"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": true}})");
  auto s = store();
  auto passes = std::make_shared<RecordingPasses>();
  passes->report_change = false;
  s.set_load_passes(passes);
  // The step returns true to ask for a save. The pass reports nothing here, so version 2 in the
  // file can have come only from the step.
  const AppSettings read = s.read_settings(SettingsLoadPasses::Read::full, [](AppSettings& x) {
    x.settings_version = 2;
    x.selected_language = "fr";  // the pass then finds nothing to do
    return true;
  });
  EXPECT_EQ(read.settings_version, 2u);
  EXPECT_EQ(stored()["settings"]["settings_version"], 2);
  EXPECT_EQ(stored()["settings"]["selected_language"], "fr");
  EXPECT_EQ(passes->reads.size(), 1u);

  // Never on the defaults of a missing record.
  fs::remove(dir_ / "fresh");
  SettingsStore fresh(dir_ / "fresh" / "settings_store.json", credentials_, clock_);
  bool ran = false;
  fresh.read_settings(SettingsLoadPasses::Read::full, [&](AppSettings&) { return ran = true; });
  EXPECT_FALSE(ran);
}

TEST_F(SettingsStoreTest, StoredRecordIsReadWithItsAbsentValues) {
  write_text(file_, R"({"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": true}})");
  auto s = store();
  const AppSettings settings = s.get_settings();
  // Min30 is the value for an absent member and differs from the one in a default record, which is
  // written as min5: the gap is not filled from the defaults.
  EXPECT_EQ(settings.model_unload_timeout, ModelUnloadTimeout::Min30);
  EXPECT_EQ(settings.settings_version, 0u);
  EXPECT_TRUE(settings.bindings.empty());
  // Nothing changed it, so nothing was written back.
  EXPECT_EQ(read_text(file_), R"({"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": true}})");
  auto value = s.read_stored_settings_value();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ((**value)["audio_feedback"], true);
}

// A read whose first save is skipped because another writer changed the store must not
// overwrite that writer's record with a later save of its own.
TEST_F(SettingsStoreTest, ASkippedSaveMakesTheReadsLaterSavesNoOps) {
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"stored record", R"({"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": true}})"},
      {"unreadable record",
       R"({"settings": {"bindings": {}, "push_to_talk": true, "model_unload_timeout": "min_2"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file_, c.stored);
    auto reader = store();
    auto passes = std::make_shared<RecordingPasses>();  // changes the record: a second save
    reader.set_load_passes(passes);
    auto other = store();
    bool wrote = false;
    auto other_writes = [&] {
      if (wrote) return;
      // Set before the update and not after: if the update logs the same line about the unreadable
      // record, the hook calls back in here and must return at once instead of starting another
      // update.
      wrote = true;
      ASSERT_TRUE(other.update_settings([](AppSettings& x) { x.paste_delay_ms = 777; }));
    };
    // The other writer runs between this read's snapshot and its first save: from the
    // stored-record step, or from the log line about the unreadable record.
    {
      // Lives only in this block, so the reads that follow do not set off the other writer. In the
      // unreadable case the log line is the moment to step in, because the step runs on stored
      // records and not on the defaults that replace them.
      test_support::LogCapture hook([&](const log::Record& r) {
        if (r.message.find("The stored settings cannot be read") != std::string::npos) other_writes();
      });
      reader.read_settings(SettingsLoadPasses::Read::full, [&](AppSettings&) {
        other_writes();
        return true;
      });
    }
    ASSERT_TRUE(wrote);
    // 777 could be lost in two places: in the first save, which is skipped, and in the later save
    // of what the pass changed, which still starts from the old snapshot.
    EXPECT_EQ(stored()["settings"]["paste_delay_ms"], 777);
    EXPECT_EQ(reader.get_settings().paste_delay_ms, 777u);
    fs::remove(file_);
  }
}

}  // namespace
}  // namespace quillora::settings
