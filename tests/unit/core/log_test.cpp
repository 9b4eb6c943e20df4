/*
 * Checks which records a log filter lets through, how a record is laid out, and how the log file
 * behaves on a real disk. A filter spec is a comma-separated list of levels and target=level
 * directives, with an optional message pattern after a slash. The file tests start the logger
 * through a fixture, log through the free functions and read the file back. The logger is shared
 * by the whole process, so each of these tests has to shut it down and restore the level before
 * the next one starts.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "test_support/temp_dir.h"

namespace quillora::log {
namespace {

namespace fs = std::filesystem;

struct FilterCase {
  const char* spec;
  Level level;
  const char* target;
  bool allowed;
};

TEST(LogFilter, LongestMatchingPrefixDecides) {
  // With "debug,quillora_app_lib::managers=trace", the target managers::audio takes the longer
  // directive and passes at trace, while commands falls back to the bare debug. A target without a
  // level lets everything through, level names ignore case, and blank list entries are skipped.
  const FilterCase cases[] = {
      {"debug,quillora_app_lib::managers=trace", Level::trace, "quillora_app_lib::managers::audio", true},
      {"debug,quillora_app_lib::managers=trace", Level::trace, "quillora_app_lib::commands", false},
      {"debug,quillora_app_lib::managers=trace", Level::debug, "quillora_app_lib::commands", true},
      {"warn,quillora_app_lib=debug,quillora_app_lib::managers=error", Level::warn,
       "quillora_app_lib::managers::history", false},
      {"warn,quillora_app_lib=debug,quillora_app_lib::managers=error", Level::debug, "quillora_app_lib::shell",
       true},
      {"quillora_app_lib::managers", Level::trace, "quillora_app_lib::managers::model", true},
      {"quillora_app_lib::managers", Level::error, "other", false},  // no directive matches: nothing passes
      {"off", Level::error, "quillora_app_lib", false},
      {"TRACE", Level::trace, "x", true},
      {"info, ,", Level::debug, "x", false},
      {"info, ,", Level::info, "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " " + c.target);
    auto filter = LogFilter::parse(c.spec);
    ASSERT_TRUE(filter) << filter.error().message;
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed);
  }
}

TEST(LogFilter, MessagePatternMustAlsoMatch) {
  // After C++ unescaping the pattern is \[startup\], so the brackets are matched as plain
  // characters and not as a set.
  auto filter = LogFilter::parse("debug/\\[startup\\]");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->allows_message("[startup] HistoryManager::new — 4ms"));
  EXPECT_FALSE(filter->allows_message("[PASTE] done"));
}

TEST(LogFilter, MessagePatternThatBacktracksForeverCountsAsNoMatch) {
  struct Case {
    const char* pattern;
    std::string message;
    bool allowed;
  };
  // The pattern (a+)+$ appears with both outcomes at about the same length, so neither a long
  // message nor a risky pattern is enough to make a match fail; what counts is whether the search
  // finishes.
  const Case cases[] = {
      // "c" matches at the end, but only after exponential backtracking at every "a" before it.
      {"(a+)+b|c", std::string(25, 'a') + "c", false},
      {"(a+)+$", std::string(5000, 'a') + "b", false},
      // Ordinary patterns still decide over long messages.
      {"\\[paste\\].*done", "[paste] " + std::string(4000, 'x') + " done", true},
      {".*foo.*bar", "foo" + std::string(3000, 'x') + "bar" + std::string(3000, 'x'), true},
      {"(?i)^\\[startup\\]\\s+(\\w+)::new\\b", "[STARTUP] HistoryManager::new — 4ms", true},
      {"(a+)+$", std::string(5000, 'a'), true},
      {"(a+)+$", "b" + std::string(5000, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto filter = LogFilter::parse(std::string("trace/") + c.pattern);
    ASSERT_TRUE(filter) << filter.error().message;
    EXPECT_EQ(filter->allows_message(c.message), c.allowed);
  }
}

TEST(LogFilter, EnvironmentValueFallsBackToInfoWithOneWarning) {
  struct Case {
    const char* value;
    bool warns;
    Level allowed_at;  // highest level the result lets through for target "t"
  };
  // Kept in a named string because the case table stores just a pointer to its characters.
  const std::string deep_nesting = "info/" + std::string(20000, '(') + "a" + std::string(20000, ')');
  const Case cases[] = {
      {nullptr, false, Level::info},
      {"   ", false, Level::info},
      {"\xff\xfe", false, Level::info},  // not valid text: as if unset
      {"a=b=c", true, Level::info},
      {"quillora=loud", true, Level::info},
      {"x/(", true, Level::info},
      {"a/b/c", true, Level::info},
      {"=", true, Level::info},
      {"debug/\\", true, Level::info},
      {"debug/(?<=a*)b", true, Level::info},  // look-behind without a bound
      {"debug/a{2147483647}", true, Level::info},
      {deep_nesting.c_str(), true, Level::info},  // nesting the pattern compiler refuses
      {"debug/", false, Level::debug},
      {"trace", false, Level::trace},
      {" debug ", false, Level::debug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto choice = console_filter_from_env("QUILLORA_LOG", c.value);
    EXPECT_EQ(choice.warning.has_value(), c.warns);
    if (choice.warning) {
      EXPECT_THAT(*choice.warning, testing::HasSubstr("QUILLORA_LOG"));
      // The warning quotes the value as it was given, so the user can recognise the setting that
      // was turned down.
      EXPECT_THAT(*choice.warning, testing::HasSubstr(std::string("\"") + c.value + "\""));
      EXPECT_THAT(*choice.warning, testing::HasSubstr("falls back to info level"));
    }
    // The level is pinned from both sides: it passes, and the next more verbose one does not.
    // Trace has no level above it, so the second check is skipped there. The cast relies on Level
    // values rising one by one towards trace.
    EXPECT_TRUE(choice.filter.allows(c.allowed_at, "t"));
    if (c.allowed_at != Level::trace) {
      EXPECT_FALSE(choice.filter.allows(static_cast<Level>(static_cast<int>(c.allowed_at) + 1), "t"));
    }
  }
}

// The time is given in milliseconds since the epoch and written to whole seconds, so the 123 ms of
// the first case vanish.
TEST(LogRecord, LayoutIsDateTimeTargetLevelMessageInUtc) {
  // 2024-03-05 07:08:09.123 UTC
  EXPECT_EQ(format_record(Level::warn, "quillora_app_lib::managers::audio", "[recording] lost", 1709622489123),
            "[2024-03-05][07:08:09][quillora_app_lib::managers::audio][WARN] [recording] lost");
  // An empty message still leaves the space after the level.
  EXPECT_EQ(format_record(Level::trace, "t", "", 0), "[1970-01-01][00:00:00][t][TRACE] ");
}

// Gives each test its own directory and a logger writing to one file inside it. Tests call start
// themselves, since many of them prepare the file first.
class LogFileTest : public testing::Test {
 protected:
  // The usual umask, whatever the test runner's: a file created without an explicit
  // mode would come out 0644.
  void SetUp() override { old_umask_ = ::umask(022); }
  // Runs before the temporary directory is destroyed, so the logger is stopped while its file
  // still exists. Resetting the level keeps a test that turned file logging off from silencing the
  // next one.
  void TearDown() override {
    shutdown();
    set_file_log_level(3);
    ::umask(old_umask_);
  }
  // The console is switched off to keep test output quiet. The spec must be one that parses,
  // because the result is dereferenced directly.
  Status start(uint64_t max_bytes, const char* console_spec = "off") {
    Config config;
    config.console_filter = *LogFilter::parse(console_spec);
    config.console = false;
    // The logs directory is not made here, and several tests do not make it either, so init has to
    // create it.
    config.file = dir.path() / "logs" / "quillora.log";
    config.max_file_bytes = max_bytes;
    return init(config);
  }
  fs::path file() const { return dir.path() / "logs" / "quillora.log"; }
  // A file that cannot be read gives the same empty text as an empty file.
  std::string file_text() { return read_file(file()).value_or(""); }
  unsigned file_mode() const {
    struct stat st {};
    // The mask drops the file type and keeps the permission and special bits. A missing file gives
    // 0, which cannot be mistaken for 0600.
    return ::stat(file().c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  test_support::TempDir dir;

 private:
  mode_t old_umask_ = 0;
};

TEST_F(LogFileTest, FileIsOwnerOnlyHoweverItIsOpened) {
  struct Case {
    const char* name;
    size_t existing_bytes;  // 0: no file before
    fs::perms existing_mode;
  };
  // With a limit of 1000, a file of 10 bytes is continued and one of 1000 is already full and
  // emptied. Both begin with wider permissions, so opening has to tighten them as well as create
  // files correctly.
  const Case cases[] = {
      {"created", 0, fs::perms::none},
      {"appended to", 10, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
      {"started afresh at open", 1000, fs::perms::all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "logs");
    if (c.existing_bytes > 0) {
      fs::create_directories(dir.path() / "logs");
      // The stream is a temporary, so the bytes are written and the file closed by the end of this
      // statement.
      std::ofstream(file()) << std::string(c.existing_bytes, 'x');
      // Set explicitly, since the umask of 022 would keep a new file from ever being writable by
      // group or others.
      fs::permissions(file(), c.existing_mode);
    }
    ASSERT_TRUE(start(1000));
    info("t", "line");
    EXPECT_EQ(file_mode(), 0600u);
    EXPECT_THAT(file_text(), testing::EndsWith("line\n"));
    shutdown();
  }
}

TEST_F(LogFileTest, FileStartedAfreshWhileRunningIsOwnerOnly) {
  // A record with 50 characters takes 83 bytes: 32 of prefix, the text and a newline. "first"
  // takes 38, so the first long record brings the count to 121 and the second would make 204, past
  // 200. That second record triggers the restart which creates the file again.
  ASSERT_TRUE(start(200));
  info("t", "first");
  fs::remove(file());  // removed behind our back: the restart creates it again
  for (int i = 0; i < 5; ++i) info("t", "{}", std::string(50, 'a'));
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_THAT(file_text(), testing::Not(testing::HasSubstr("first")));
}

TEST_F(LogFileTest, AFailingWriteLosesTheRecordButNeverThrows) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(dir.path() / "logs");
  fs::create_symlink("/dev/full", file());  // every write fails: a full disk
  ASSERT_TRUE(start(1000));
  EXPECT_NO_THROW(info("t", "lost"));
  EXPECT_NO_THROW(info("t", "{}", std::string(2000, 'a')));  // past the limit: restarts, fails again
  std::vector<Record> heard;
  auto id = add_listener([&](const Record& r) { heard.push_back(r); });
  EXPECT_NO_THROW(info("t", "still heard"));
  remove_listener(id);
  // A record the file could not take still reaches the listeners.
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(LogFileTest, FileFollowsFileLogLevelOnly) {
  // The console filter is set to trace so that a file wrongly following it would contain the info
  // line.
  ASSERT_TRUE(start(kDefaultMaxFileBytes, "trace"));
  // Level 2 stands for warn: the info record below is dropped and the warning is kept.
  set_file_log_level(2);
  info("quillora_app_lib", "not written");
  warn("quillora_app_lib", "written {}", 1);
  set_file_log_level(0);
  error("quillora_app_lib", "off lets nothing through");
  set_file_log_level(200);  // above 5 counts as trace
  trace("quillora_app_lib::x", "deep");
  std::string text = file_text();
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("not written")));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("off lets")));
  // Date and time change with each run, so just their shape is matched.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quillora_app_lib\]\[WARN\] written 1\n)")));
  EXPECT_THAT(text, testing::HasSubstr("[quillora_app_lib::x][TRACE] deep\n"));
}

TEST_F(LogFileTest, FileAtTheLimitIsStartedAfreshAtOpenAndBeforeARecordWouldPassIt) {
  // Exactly the limit, not above it: a file of 1000 bytes already counts as full.
  fs::create_directories(dir.path() / "logs");
  {
    std::ofstream old(dir.path() / "logs" / "quillora.log");
    old << std::string(1000, 'x');
  }
  ASSERT_TRUE(start(1000));
  EXPECT_EQ(file_text(), "") << "a full file is started afresh at open";

  // Used for its length alone. Date and time have a fixed width, so time 0 gives the same 83 bytes
  // as the records logged below.
  const std::string line = format_record(Level::info, "t", std::string(50, 'a'), 0) + "\n";
  for (int i = 0; i < 30; ++i) info("t", "{}", std::string(50, 'a'));
  const auto size = fs::file_size(dir.path() / "logs" / "quillora.log");
  EXPECT_LE(size, 1000u);
  EXPECT_EQ(size % line.size(), 0u) << "only whole records";
  // Twelve records of 83 bytes fit in 1000 (996 bytes). Thirty records fill the file twice and
  // leave 6, so 498 bytes remain. The formula needs a count that is not a multiple of twelve,
  // because the file would then be full and not empty.
  EXPECT_EQ(size, (30 % (1000 / line.size())) * line.size()) << "the file restarts exactly when the next record would not fit";
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "quillora.log.1")) << "no older file is kept";
}

// A huge record (an error quoting a whole reply) is cut between characters and leaves
// the records before it in place; one longer than a small file is cut to that file.
TEST_F(LogFileTest, AHugeRecordIsCutAndWipesNothing) {
  ASSERT_TRUE(start(kDefaultMaxFileBytes));
  info("t", "started");
  std::vector<Record> heard;
  auto id = add_listener([&](const Record& r) { heard.push_back(r); });
  // A single 'x' followed by 1 MiB of two-byte characters, so a cut at an arbitrary byte could
  // split one of them.
  info("t", "failed: {}", std::string(1, 'x') + [] {
    std::string body;
    while (body.size() < (1u << 20)) body += "\xC3\xA9";
    return body;
  }());
  remove_listener(id);
  info("t", "after");
  const std::string text = file_text();
  EXPECT_THAT(text, testing::HasSubstr("[t][INFO] started\n"));
  EXPECT_THAT(text, testing::EndsWith("[t][INFO] after\n"));
  const size_t begin = text.find("failed: ");
  ASSERT_NE(begin, std::string::npos);
  // Picks out the one line that holds the record: first everything up to its closing newline, then
  // what follows the newline before it.
  const std::string cut = text.substr(0, text.find('\n', begin) + 1).substr(text.rfind('\n', begin) + 1);
  EXPECT_LE(cut.size(), kMaxRecordBytes);
  // The cut may stop slightly short of the limit when the next character does not fit whole, but
  // it must not throw away more than a few bytes.
  EXPECT_GT(cut.size(), kMaxRecordBytes - 8);
  // A whole two-byte character, the three-byte ellipsis and the newline; all of them count towards
  // the limit checked above.
  EXPECT_THAT(cut, testing::EndsWith("\xC3\xA9\xE2\x80\xA6\n"));
  EXPECT_TRUE(is_valid_utf8(text));
  ASSERT_EQ(heard.size(), 1u);  // listeners hear the record whole

  // Starts over with a small file, where the file limit and not kMaxRecordBytes decides the length
  // of the cut.
  shutdown();
  fs::remove(file());
  ASSERT_TRUE(start(1000));
  info("t", "first");
  info("t", "{}", std::string(5000, 'a'));
  // The cut record fills the file to the last byte: 32 of prefix, 964 letters, 3 for the ellipsis
  // and 1 newline. It leaves no room for "first", so the file was restarted for it.
  EXPECT_EQ(fs::file_size(file()), 1000u);
  EXPECT_THAT(file_text(), testing::EndsWith("a\xE2\x80\xA6\n"));
}

TEST_F(LogFileTest, FileBelowTheLimitIsAppendedTo) {
  fs::create_directories(dir.path() / "logs");
  { std::ofstream(dir.path() / "logs" / "quillora.log") << "earlier\n"; }
  ASSERT_TRUE(start(1000));
  info("t", "later");
  // The bracket directly after the old newline shows that the new record follows the old text on a
  // line of its own.
  EXPECT_THAT(file_text(), testing::StartsWith("earlier\n["));
}

TEST_F(LogFileTest, ListenersHearEveryRecordWithItsTarget) {
  std::vector<Record> heard;
  auto id = add_listener([&](const Record& r) { heard.push_back(r); });
  // Level 0 closes the file to this record, which shows that listeners do not depend on the file
  // level.
  set_file_log_level(0);
  debug("quillora_app_lib::settings", "[settings] {}", "saved");
  remove_listener(id);
  debug("quillora_app_lib::settings", "unheard");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].level, Level::debug);
  EXPECT_EQ(heard[0].target, "quillora_app_lib::settings");
  // Listeners get the message with its arguments filled in but without the date, target and level
  // prefix of the file.
  EXPECT_EQ(heard[0].message, "[settings] saved");
}

}  // namespace
}  // namespace quillora::log
