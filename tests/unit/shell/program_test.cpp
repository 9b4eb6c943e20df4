/*
 * Runs the built executable once for each row of a table and checks its exit status, both output
 * streams and the user's folders afterwards. The rows cover help, command lines that are refused,
 * and the benchmark and probe modes, which fail in this bare environment.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using quillora::test_support::run_program;
using testing::HasSubstr;

// In these rows status 0 is help, 2 is a command line that was refused, and 1 is a mode that was
// accepted and then failed. That is why the history id `abc` gives 2 while `-5`, which reads as a
// number, gets as far as 1.
struct ProgramCase {
  const char* name;
  // Without the program path, which the loop puts in front.
  std::vector<std::string> args;
  int status;
  const char* stdout_has;  // nullptr: nothing on standard output
  const char* stderr_has;  // nullptr: nothing on standard error
};

// The real program, run with no display and no session: the launches that end before
// the application is built must work anywhere and touch none of the user's files.
TEST(Program, LaunchesThatEndBeforeTheApplicationIsBuilt) {
  const ProgramCase cases[] = {
      {"help", {"--help"}, 0, "quillora - Speech to Text", nullptr},
      {"short help", {"-h"}, 0, "--postprocess-probe-history-id POSTPROCESS_PROBE_HISTORY_ID", nullptr},
      {"unknown option", {"--bogus"}, 2, nullptr, "error: unknown option --bogus\n"},
      {"version is unknown", {"--version"}, 2, nullptr, "error: unknown option --version\n"},
      {"unknown option after a flag", {"--start-hidden", "--bogus"}, 2, nullptr, "error: unknown option --bogus\n"},
      {"history id of letters", {"--postprocess-probe-history-id", "abc"}, 2, nullptr,
       "error: --postprocess-probe-history-id needs a number"},
      {"a value missing", {"--postprocess-benchmark-output"}, 2, nullptr,
       "error: --postprocess-benchmark-output needs a value\n"},
      {"a flag given a value", {"--no-tray=yes"}, 2, nullptr, "error: --no-tray takes no value"},
      {"a benchmark modifier alone", {"--postprocess-benchmark-cases", "cases.json"}, 2, nullptr,
       "error: --postprocess-benchmark-cases needs --postprocess-benchmark\n"},
      {"benchmark", {"--postprocess-benchmark", "--postprocess-cloud-sanity"}, 1, nullptr,
       "Post-process benchmark failed: "},
      {"cloud sanity", {"--postprocess-cloud-sanity"}, 1, nullptr, "Post-process cloud sanity failed: "},
      {"history probe", {"--postprocess-probe-history-id=-5", "--postprocess-probe-output", "p.md"}, 1, nullptr,
       "Post-process probe failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so a file left by one launch cannot be blamed on the next.
    quillora::test_support::TempDir home;
    std::vector<std::string> argv{QUILLORA_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Data and config both point below `home`, so the single emptiness check at the end covers
    // them as well.
    auto result = run_program(argv, {{"HOME", home.path().string()},
                                     {"XDG_DATA_HOME", (home.path() / "data").string()},
                                     {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                     {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(result.exit_status, c.status);
    if (c.stdout_has) {
      EXPECT_THAT(result.out, HasSubstr(c.stdout_has));
    } else {
      EXPECT_EQ(result.out, "");
    }
    // A substring is enough, but an expected text that ends in a newline also fixes where the
    // message stops.
    if (c.stderr_has) {
      EXPECT_THAT(result.err, HasSubstr(c.stderr_has));
    } else {
      EXPECT_EQ(result.err, "");
    }
    if (c.status == 1) {
      // Counts newlines, so a failure that spreads over several lines, or lacks its final newline,
      // does not pass.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "exactly one line: " << result.err;
    }
    // Even an empty data or config folder would fail this, as it would be an entry in `home`.
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing written under the user's folders";
  }
}

}  // namespace
