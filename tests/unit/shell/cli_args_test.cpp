#include <gtest/gtest.h>

#include "shell/cli_args.h"

namespace quillora::shell {
namespace {

CliParse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/quillora/bin/quillora");
  return parse_cli(args);
}

struct AcceptedCase {
  const char* name;
  std::vector<std::string> args;
  CliArgs expected;
};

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
         a.start_hidden = a.no_tray = a.toggle_transcription = a.toggle_post_process = a.cancel = a.debug = true;
         a.postprocess_benchmark = a.postprocess_cloud_sanity = true;
       })},
      {"values separate and attached, kept unchanged",
       {"--postprocess-benchmark-output", " out dir/r.json ", "--postprocess-benchmark-models=a, b,,c",
        "--postprocess-benchmark-cases", "x,y", "--postprocess-probe-output=p.md"},
       with([](CliArgs& a) {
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
      // Every flag already has a value when the bad argument comes: the launch goes on.
      {"an error after all flags were read",
       {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process", "--cancel", "--debug",
        "--postprocess-benchmark", "--postprocess-cloud-sanity", "--bogus", "--postprocess-benchmark-cases=x"},
       with([](CliArgs& a) {
         a.start_hidden = a.no_tray = a.toggle_transcription = a.toggle_post_process = a.cancel = a.debug = true;
         a.postprocess_benchmark = a.postprocess_cloud_sanity = true;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliArgs>(result));
    EXPECT_EQ(std::get<CliArgs>(result), c.expected);
  }
}

struct RejectedCase {
  const char* name;
  std::vector<std::string> args;
  const char* missing_field;
};

TEST(CliArgs, CommandLinesThatFailNameTheFirstUnreadFlag) {
  const RejectedCase cases[] = {
      {"unknown option", {"--bogus"}, "start_hidden"},
      {"--version is not an option", {"--version"}, "start_hidden"},
      {"unknown option after a flag", {"--start-hidden", "--bogus"}, "no_tray"},
      {"flag given twice", {"--no-tray", "--no-tray"}, "start_hidden"},
      {"flag with a value", {"--debug=1"}, "start_hidden"},
      {"history id of letters", {"--postprocess-probe-history-id", "abc"}, "start_hidden"},
      {"negative history id as its own argument", {"--postprocess-probe-history-id", "-5"}, "start_hidden"},
      {"history id past the 64-bit range", {"--postprocess-probe-history-id=9223372036854775808"}, "start_hidden"},
      {"value option without its value", {"--start-hidden", "--postprocess-probe-output"}, "no_tray"},
      {"value option given twice",
       {"--start-hidden", "--no-tray", "--postprocess-probe-output=a", "--postprocess-probe-output=b"},
       "toggle_transcription"},
      {"short option", {"-x"}, "start_hidden"},
      {"help after the error is never read", {"--bogus", "--help"}, "start_hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliFailure>(result));
    const auto& message = std::get<CliFailure>(result).message;
    EXPECT_NE(message.find(std::string("the following required argument was not provided: ") + c.missing_field +
                           "\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("Usage: quillora [OPTIONS]"), std::string::npos) << "usage names the program file";
  }
}

TEST(CliArgs, HelpListsEveryOptionWithItsValueName) {
  for (const char* flag : {"-h", "--help"}) {
    auto result = parse({"--debug", flag, "--bogus"});
    ASSERT_TRUE(std::holds_alternative<CliHelp>(result)) << flag;
    const auto& text = std::get<CliHelp>(result).text;
    EXPECT_NE(text.find("quillora - Speech to Text"), std::string::npos);
    EXPECT_NE(text.find("quillora [OPTIONS]"), std::string::npos);
    for (const auto& option : build_cli_command().options) {
      EXPECT_NE(text.find(std::string("--") + option.long_name), std::string::npos) << option.long_name;
      EXPECT_NE(text.find(option.help), std::string::npos) << option.help;
      if (option.value_name) {
        EXPECT_NE(text.find(option.value_name), std::string::npos);
      }
    }
  }
}

TEST(CliArgs, DefinitionHasTheThirteenOptionsInOrder) {
  auto command = build_cli_command();
  EXPECT_STREQ(command.name, "quillora");
  ASSERT_EQ(command.options.size(), 13u);
  EXPECT_STREQ(command.options.front().field, "start_hidden");
  EXPECT_STREQ(command.options.back().field, "postprocess_probe_output");
}

}  // namespace
}  // namespace quillora::shell
