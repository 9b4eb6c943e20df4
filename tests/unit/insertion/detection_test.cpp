#include <gtest/gtest.h>

#include "insertion/app_context_detection.h"
#include "insertion/app_context_state.h"
#include "platform/fake/fake_insertion_services.h"

namespace quillora::insertion {
namespace {

using context::AppContextCategory;
using context::CodeLanguage;
constexpr auto U = AppContextCategory::unknown;

struct DetectionCase {
  bool has_window;
  std::optional<std::string> exe;
  std::optional<std::string> title;
  std::optional<std::string> process_name;
  AppContextCategory category;
  std::optional<CodeLanguage> language;
};

TEST(DetectAppContext, TableOfForegroundWindows) {
  const DetectionCase cases[] = {
      {false, std::nullopt, std::nullopt, std::nullopt, U, std::nullopt},
      {true, "code", std::nullopt, "code", AppContextCategory::code, std::nullopt},
      {true, "Code.EXE", "main.rs - project - Visual Studio Code", "code.exe", AppContextCategory::code,
       CodeLanguage::rust},
      {true, std::nullopt, "Some title", std::nullopt, U, std::nullopt},  // unreadable process keeps the title
      {true, "code64.exe", "x.py", "code64.exe", U, std::nullopt},
      {true, "chrome.exe", "Inbox - Gmail", "chrome.exe", AppContextCategory::email, std::nullopt},
      {true, "firefox-esr", "Microsoft Teams", "firefox-esr", AppContextCategory::chat, std::nullopt},
      {true, "firefox-esr", "Teams", "firefox-esr", AppContextCategory::browser, std::nullopt},
      {true, "chrome.exe", "My App - 127.0.0.1:8080", "chrome.exe", AppContextCategory::code, std::nullopt},
      {true, "chrome.exe", "index.ts - localhost", "chrome.exe", AppContextCategory::code, CodeLanguage::type_script},
      {true, "notion.exe", "notes.txt", "notion.exe", AppContextCategory::notes, std::nullopt},
      {true, "slack", "general.py", "slack", AppContextCategory::chat, std::nullopt},  // only browsers are refined
      {true, "xterm", "vim main.go", "xterm", AppContextCategory::code, CodeLanguage::go},
      {true, "soffice.bin", "report.odt", "soffice.bin", AppContextCategory::document, std::nullopt},
      {true, "thunderbird", "Inbox", "thunderbird", AppContextCategory::email, std::nullopt},
      // Bytes that are not UTF-8 (a Linux file name may hold any) become U+FFFD.
      {true, "Ed\xFFit", "T\xC3", "ed\xEF\xBF\xBDit", U, std::nullopt},
  };
  platform::fake::FakeForegroundWindow fg;
  ManualClock clock(1'234);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.value_or("<no title>") + " in " + c.exe.value_or("<no exe>"));
    fg.reading = {c.has_window, c.title, c.exe, std::nullopt};
    auto ctx = detect_app_context(fg, clock);
    EXPECT_EQ(ctx.process_name, c.process_name);
    const std::optional<std::string> title = c.title == "T\xC3" ? std::optional<std::string>("T\xEF\xBF\xBD") : c.title;
    EXPECT_EQ(ctx.window_title, c.has_window ? title : std::nullopt);
    EXPECT_EQ(ctx.category, c.category);
    EXPECT_EQ(ctx.code_language, c.language);
    EXPECT_EQ(ctx.detected_at_ms, 1'234u);
  }
}

TEST(DetectAppContext, ClockBeforeEpochGivesZero) {
  platform::fake::FakeForegroundWindow fg;
  ManualClock clock(-5);
  EXPECT_EQ(detect_app_context(fg, clock).detected_at_ms, 0u);
}

TEST(ClassifyTitleKeywords, TestOrderAndPairRules) {
  const std::pair<std::string, std::optional<AppContextCategory>> cases[] = {
      {"", std::nullopt},
      {"Outlook", std::nullopt},
      {"Outlook - Mail", AppContextCategory::email},
      {"Teams", std::nullopt},
      {"Microsoft Teams", AppContextCategory::chat},
      {"GitHub - notion-clone", AppContextCategory::notes},
      {"Dashboard :5173", AppContextCategory::code},
      {"Dashboard :5173 (2)", std::nullopt},
      {"BOÎTE DE RÉCEPTION", std::nullopt},
      {"boîte de réception", AppContextCategory::email},
      {"Slack | element", AppContextCategory::chat},
      {"Stack Overflow - question", AppContextCategory::code},
      {":3000", AppContextCategory::code},
      {"3000", std::nullopt},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(classify_title_keywords(title), expected) << title;
}

TEST(DetectCodeLanguage, WordsAndExtensions) {
  const std::pair<std::string, std::optional<CodeLanguage>> cases[] = {
      {"main.rs - project", CodeLanguage::rust},
      {"index.d.ts", CodeLanguage::type_script},
      {"(App.tsx)", CodeLanguage::type_script},
      {"main.rs:12 Go to File", CodeLanguage::go},
      {"Makefile - project", std::nullopt},
      {"notes.", std::nullopt},
      {"less is more", CodeLanguage::css},
      {"  script.SH\u00a0", CodeLanguage::shell},
      {"a.yml b.json", CodeLanguage::yaml},
      {"...", std::nullopt},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(detect_code_language(title), expected) << title;
}

context::AppTranscriptionContext ctx(std::optional<std::string> process, AppContextCategory category,
                                     uint64_t at, std::optional<std::string> title = std::nullopt,
                                     std::optional<CodeLanguage> language = std::nullopt) {
  return {std::move(process), std::move(title), category, language, at};
}

TEST(AppContextState, RecentListKeepsFiveNewestOnePerProcess) {
  AppContextState state;
  state.push_recent(ctx("code.exe", AppContextCategory::code, 1, "a"));
  state.push_recent(ctx("code.exe", AppContextCategory::code, 2, "b"));
  state.push_recent(ctx("slack.exe", AppContextCategory::chat, 3));
  auto recent = state.recent_apps();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].process_name, "slack.exe");
  EXPECT_EQ(recent[1], (RecentAppEntry{"code.exe", "b", AppContextCategory::code, 2}));

  for (int i = 0; i < 6; ++i) state.push_recent(ctx("app" + std::to_string(i), U, 10 + i));
  recent = state.recent_apps();
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent.front().process_name, "app5");
  EXPECT_EQ(recent.back().process_name, "app1");

  // No process: the list stays, the last context changes.
  state.push_recent(ctx(std::nullopt, U, 99));
  EXPECT_EQ(state.recent_apps().size(), 5u);
  EXPECT_EQ(state.last_context()->detected_at_ms, 99u);
}

TEST(AppContextState, OverridesApplyAtRecordOnly) {
  AppContextState state;
  state.push_recent(ctx("notion.exe", AppContextCategory::notes, 1));
  ASSERT_TRUE(state.set_override(" Notion.EXE ", AppContextCategory::code));
  ASSERT_TRUE(state.set_override("code.exe", AppContextCategory::notes));
  auto overrides = state.list_overrides();
  ASSERT_EQ(overrides.size(), 2u);

  state.record_context("transcribe", ctx("notion.exe", AppContextCategory::notes, 2));
  auto recorded = state.context_for_binding("transcribe");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->category, AppContextCategory::code);
  EXPECT_EQ(recorded->code_language, std::nullopt);
  EXPECT_EQ(state.recent_apps()[0].category, AppContextCategory::notes);

  state.record_context("transcribe", ctx("code.exe", AppContextCategory::code, 3, "main.rs", CodeLanguage::rust));
  recorded = state.context_for_binding("transcribe");
  EXPECT_EQ(recorded->category, AppContextCategory::notes);
  EXPECT_EQ(recorded->code_language, CodeLanguage::rust);

  EXPECT_TRUE(state.remove_override("absent.exe"));
  state.remove_context("transcribe");
  EXPECT_FALSE(state.context_for_binding("transcribe"));
}

TEST(AppContextState, JsonForms) {
  EXPECT_EQ(recent_app_entry_to_json({"code", std::nullopt, AppContextCategory::code, 5}).dump(),
            R"({"process_name":"code","window_title":null,"category":"code","detected_at_ms":5})");
  EXPECT_EQ(app_context_override_to_json({"x", AppContextCategory::notes}).dump(),
            R"({"process_name":"x","category":"notes"})");
}

}  // namespace
}  // namespace quillora::insertion
