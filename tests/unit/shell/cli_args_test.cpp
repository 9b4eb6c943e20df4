/*
 * Checks how a command line is read into a CliArgs, a help text or a failure message, the three
 * outcomes held by CliParse. Tables of cases feed parse(), and the tests then look at which
 * alternative came back and what it holds. Reading goes from left to right and can end early, at a
 * link, at a dash argument, at a help flag or at the first error, so many cases place something
 * after that point to show it has no effect. The last tests compare the help text and the option
 * order with the definition itself.
 */
#include <gtest/gtest.h>

#include "shell/cli_args.h"

namespace quillora::shell {
namespace {

// Puts a program path in front, as in argv, so the cases list just what a user would type. The
// vector is taken by value, which leaves the case's own list unchanged for later messages.
CliParse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/quillora/bin/quillora");
  return parse_cli(args);
}

// One line that must parse. The whole CliArgs is compared, so a field set by mistake fails the
// case as well as one left unset.
struct AcceptedCase {
  const char* name;
  std::vector<std::string> args;
  CliArgs expected;
};

// Starts from a default CliArgs and lets the caller change it, so each case names just the fields
// that differ from the defaults.
CliArgs with(auto&& fill) {
  CliArgs a;
  fill(a);
  return a;
}

TEST(CliArgs, CommandLinesThatParse) {
  const AcceptedCase cases[] = {
      {"no arguments", {}, CliArgs{}},
      {"a link alone", {"quillora://auth-callback?token=t&state=s"}, CliArgs{}},
      {"a link ends the reading",
       {"--start-hidden", "quillora://auth-callback", "--no-tray"},
       with([](CliArgs& a) { a.start_hidden = true; })},
      {"-- ends the reading", {"--debug", "--", "--no-tray"}, with([](CliArgs& a) { a.debug = true; })},
      {"every flag",
       {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process", "--cancel", "--debug",
        "--postprocess-benchmark", "--postprocess-cloud-sanity"},
       with([](CliArgs& a) {
         // All the flags go on one line to show that they can be combined. The two runs set on the
         // next line do not exclude each other either.
         a.start_hidden = a.no_tray = a.toggle_transcription = a.toggle_post_process = a.cancel = a.debug = true;
         a.postprocess_benchmark = a.postprocess_cloud_sanity = true;
       })},
      {"values separate and attached, kept unchanged",
       {"--postprocess-benchmark-output", " out dir/r.json ", "--postprocess-benchmark-models=a, b,,c",
        "--postprocess-benchmark-cases", "x,y", "--postprocess-probe-output=p.md", "--postprocess-benchmark",
        "--postprocess-probe-history-id=7"},
       with([](CliArgs& a) {
         // The run's own flag comes after its three modifiers on this line, so the check that a
         // modifier has its run cannot be made while the modifier is being read.
         a.postprocess_benchmark = true;
         a.postprocess_probe_history_id = 7;
         // The spaces at both ends are part of the value and must survive, as must the empty item
         // between the two commas in the models value below.
         a.postprocess_benchmark_output = " out dir/r.json ";
         a.postprocess_benchmark_models = "a, b,,c";
         a.postprocess_benchmark_cases = "x,y";
         a.postprocess_probe_output = "p.md";
       })},
      {"negative history id attached with =", {"--postprocess-probe-history-id=-5"},
       with([](CliArgs& a) { a.postprocess_probe_history_id = -5; })},
      {"history id over the full 64-bit range", {"--postprocess-probe-history-id", "9223372036854775807"},
       with([](CliArgs& a) { a.postprocess_probe_history_id = INT64_MAX; })},
      {"a lone dash is not an option", {"--cancel", "-", "--debug"}, with([](CliArgs& a) { a.cancel = true; })},
      {"an empty value attached with =", {"--postprocess-probe-history-id=1", "--postprocess-probe-output="},
       with([](CliArgs& a) {
         // Needed for the line to parse at all, since the probe output is refused without a
         // history id. The empty output after the equals sign then counts as a value given, not as
         // a missing one.
         a.postprocess_probe_history_id = 1;
         a.postprocess_probe_output = "";
       })},
      {"a bad argument after the link is never read", {"quillora://x", "--bogus"}, CliArgs{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.args);
    // Guards the std::get below, which would throw on another alternative. An assertion leaves the
    // whole test, so the cases after a failing one are not run; the trace names the one that
    // failed.
    ASSERT_TRUE(std::holds_alternative<CliArgs>(result));
    EXPECT_EQ(std::get<CliArgs>(result), c.expected);
  }
}

// One line that must be refused. The message is the middle part alone; the loop below adds the
// prefix and the usage text that are common to these failures.
struct RejectedCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // what the first line says after "error: "
};

// The first argument that cannot be read fails the whole command line, whatever was read
// before it, and the message says what was wrong with it.
TEST(CliArgs, CommandLinesThatFailSayWhatWasWrong) {
  // Some near neighbours show where the limits lie. 9223372036854775807 is accepted in the test
  // above and the number one higher is refused here. A history id of -5 is refused as a separate
  // argument, because it looks like an option, but accepted when attached with an equals sign. An
  // option counts as repeated even when one use attaches its value and the other does not. In the
  // last case the escape byte and the line break each become a question mark, while the printable
  // [2J between them stays.
  const RejectedCase cases[] = {
      {"unknown option", {"--bogus"}, "unknown option --bogus"},
      {"unknown option with a value", {"--foo=bar"}, "unknown option --foo"},
      {"--version is not an option", {"--version"}, "unknown option --version"},
      {"short option", {"-x"}, "unknown option -x"},
      {"option spelt with one dash", {"-debug"}, "unknown option -debug"},
      {"unknown option after every flag was read",
       {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process", "--cancel", "--debug",
        "--postprocess-benchmark", "--postprocess-cloud-sanity", "--bogus"},
       "unknown option --bogus"},
      {"flag given twice", {"--no-tray", "--no-tray"}, "--no-tray is given more than once"},
      {"value option given twice", {"--postprocess-probe-output=a", "--postprocess-probe-output", "b"},
       "--postprocess-probe-output is given more than once"},
      {"flag with a value", {"--debug=1"}, "--debug takes no value (given '1')"},
      {"flag with an empty value", {"--start-hidden="}, "--start-hidden takes no value (given '')"},
      {"history id of letters", {"--postprocess-probe-history-id", "abc"},
       "--postprocess-probe-history-id needs a number (a whole number within 64 bits), not 'abc'"},
      {"history id with a fraction", {"--postprocess-probe-history-id=4.5"},
       "--postprocess-probe-history-id needs a number (a whole number within 64 bits), not '4.5'"},
      {"history id past the 64-bit range", {"--postprocess-probe-history-id=9223372036854775808"},
       "--postprocess-probe-history-id needs a number (a whole number within 64 bits), not '9223372036854775808'"},
      {"history id empty", {"--postprocess-probe-history-id="},
       "--postprocess-probe-history-id needs a number (a whole number within 64 bits), not ''"},
      {"history id missing at the end", {"--postprocess-probe-history-id"}, "--postprocess-probe-history-id needs a number"},
      {"negative history id as its own argument", {"--postprocess-probe-history-id", "-5"},
       "--postprocess-probe-history-id needs a number; to give one that starts with '-', write "
       "--postprocess-probe-history-id=VALUE"},
      {"value missing at the end", {"--start-hidden", "--postprocess-probe-output"},
       "--postprocess-probe-output needs a value"},
      {"value missing before another option", {"--postprocess-benchmark-output", "--debug"},
       "--postprocess-benchmark-output needs a value; to give one that starts with '-', write "
       "--postprocess-benchmark-output=VALUE"},
      {"help after the error is never read", {"--bogus", "--help"}, "unknown option --bogus"},
      {"control characters are not written back", {"--bo\x1b[2Jgus\n"}, "unknown option --bo?[2Jgus?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliFailure>(result));
    const auto& message = std::get<CliFailure>(result).message;
    // The full text is compared, so the blank lines, the usage line and the closing line break are
    // fixed along with the message.
    EXPECT_EQ(message, std::string("error: ") + c.message +
                           "\n\nUsage: quillora [OPTIONS]\n\nFor more information, try '--help'.\n");
  }
}

// An option that only modifies a run is refused without that run, before or after it on
// the line; with it, the line parses. Only what is read counts: a modifier past a link is
// never seen.
TEST(CliArgs, AModifierNeedsTheRunItModifies) {
  // These cases have no name, so the trace below prints the arguments instead.
  struct PairCase {
    std::vector<std::string> args;
    const char* message;  // nullptr: the line parses
  };
  // Each pair of outcomes differs by the run alone. The benchmark cases option fails by itself and
  // fails beside the cloud sanity run, but parses with the benchmark flag placed after it. The
  // probe output follows the same rule with the history id, which serves as both a value and the
  // run being asked for.
  const PairCase cases[] = {
      {{"--postprocess-benchmark-output", "r.json"}, "--postprocess-benchmark-output needs --postprocess-benchmark"},
      {{"--postprocess-benchmark-models=a,b"}, "--postprocess-benchmark-models needs --postprocess-benchmark"},
      {{"--postprocess-benchmark-cases", "FILE"}, "--postprocess-benchmark-cases needs --postprocess-benchmark"},
      {{"--postprocess-probe-output", "p.md"}, "--postprocess-probe-output needs --postprocess-probe-history-id"},
      // Another run is not the one it modifies.
      {{"--postprocess-cloud-sanity", "--postprocess-benchmark-cases", "x"},
       "--postprocess-benchmark-cases needs --postprocess-benchmark"},
      {{"--postprocess-benchmark", "--postprocess-probe-output=p.md"},
       "--postprocess-probe-output needs --postprocess-probe-history-id"},
      {{"--postprocess-probe-history-id=3", "--postprocess-benchmark-models", "m"},
       "--postprocess-benchmark-models needs --postprocess-benchmark"},
      // The first modifier in definition order is named.
      {{"--postprocess-probe-output=p", "--postprocess-benchmark-cases=x"},
       "--postprocess-benchmark-cases needs --postprocess-benchmark"},
      {{"--postprocess-benchmark-cases", "x", "--postprocess-benchmark"}, nullptr},
      {{"--postprocess-probe-output", "p.md", "--postprocess-probe-history-id", "4"}, nullptr},
      {{"--postprocess-benchmark", "--postprocess-cloud-sanity"}, nullptr},
      {{"--debug", "quillora://x", "--postprocess-benchmark-cases", "x"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = parse(c.args);
    // A null message marks a line that should parse. The continue matters, because the checks
    // below expect a failure and would build a string from the null pointer.
    if (!c.message) {
      EXPECT_TRUE(std::holds_alternative<CliArgs>(result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CliFailure>(result));
    EXPECT_EQ(std::get<CliFailure>(result).message,
              std::string("error: ") + c.message + "\n\nUsage: quillora [OPTIONS]\n\nFor more information, try '--help'.\n");
  }
  // Help still answers first.
  EXPECT_TRUE(std::holds_alternative<CliHelp>(parse({"--postprocess-benchmark-cases", "x", "--help"})));
}

TEST(CliArgs, ALongBadArgumentIsCutInTheMessage) {
  // 79 ASCII bytes and then a two-byte letter across the 80-byte cut.
  const std::string arg = "--" + std::string(77, 'o') + "\xc3\xa9" + std::string(5000, 'x');
  // The argument has 2 + 77 = 79 ASCII bytes, so the two-byte letter takes bytes 80 and 81. A cut
  // at exactly 80 would keep half of it and leave invalid UTF-8. The expected message therefore
  // stops at 79 bytes and drops the letter whole before the dots.
  auto result = parse({arg});
  ASSERT_TRUE(std::holds_alternative<CliFailure>(result));
  const auto& message = std::get<CliFailure>(result).message;
  // Takes the first line alone, since the usage text follows it. The 5000 further letters must not
  // show up there.
  EXPECT_EQ(message.substr(0, message.find('\n')), "error: unknown option --" + std::string(77, 'o') + "...");
}

TEST(CliArgs, HelpListsEveryOptionWithItsValueName) {
  for (const char* flag : {"-h", "--help"}) {
    // The help flag sits between a good option and an unknown one. Help wins because reading ends
    // at the flag, so the unknown option is not reached and no error arises.
    auto result = parse({"--debug", flag, "--bogus"});
    ASSERT_TRUE(std::holds_alternative<CliHelp>(result)) << flag;
    const auto& text = std::get<CliHelp>(result).text;
    EXPECT_NE(text.find("quillora - Speech to Text"), std::string::npos);
    EXPECT_NE(text.find("quillora [OPTIONS]"), std::string::npos);
    // The expected names come from the definition the parser is built around, so a new option is
    // covered here without a change to this test.
    for (const auto& option : build_cli_command().options) {
      EXPECT_NE(text.find(std::string("--") + option.long_name), std::string::npos) << option.long_name;
      EXPECT_NE(text.find(option.help), std::string::npos) << option.help;
      // Null for an option that takes no value. The check keeps a null pointer from reaching find,
      // which needs a real string.
      if (option.value_name) {
        EXPECT_NE(text.find(option.value_name), std::string::npos);
      }
    }
  }
}

TEST(CliArgs, DefinitionHasTheThirteenOptionsInOrder) {
  auto command = build_cli_command();
  EXPECT_STREQ(command.name, "quillora");
  // Must hold before front() and back() are used, as both are undefined on an empty list. The
  // order has a visible effect: when several modifiers lack their run, the one defined first is
  // named in the message.
  ASSERT_EQ(command.options.size(), 13u);
  EXPECT_STREQ(command.options.front().field, "start_hidden");
  EXPECT_STREQ(command.options.back().field, "postprocess_probe_output");
}

}  // namespace
}  // namespace quillora::shell
