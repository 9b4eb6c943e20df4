/*
 * Sends the dictionary, custom-word and snippet commands by name through the invoke handler the
 * rig builds from the command table, then compares the JSON answer, and often the settings behind
 * it, with what is expected. Each answer is a pair: a success flag, then the returned value or the
 * error. A test's steps share one store and one dictionary, so a later step relies on the entries
 * left by the earlier ones and can't be moved freely.
 */
#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "test_support/command_call.h"
#include "text_commands_rig.h"

namespace quillora::commands {
namespace {

namespace fs = std::filesystem;
using Answer = std::pair<bool, Json>;

Answer ok_null() { return {true, Json()}; }
Answer error(std::string text) { return {false, Json(std::move(text))}; }

class TextCommandsTest : public TextCommandsRig {
 protected:
  // A failed assertion in build_app returns only from that helper, but googletest then skips the
  // test body, so no test runs without an app.
  void SetUp() override { build_app(); }

  Answer call(const std::string& name, Json body = Json::object()) {
    auto [success, value] = test_support::call_command(handler_, app_, name, std::move(body), nullptr);
    return {success, Json(value)};
  }

  // Returns a copy, so a list taken before a command can be compared with the store after it.
  std::vector<settings::VoiceSnippet> stored_snippets() { return store_->get_settings().voice_snippets; }
};

TEST_F(TextCommandsTest, DictionaryCommands) {
  EXPECT_EQ(call("get_dictionary"), Answer(true, Json::array()));
  EXPECT_EQ(call("add_dictionary_entry", {{"from", " foo "}, {"to", "Bar"}}), ok_null());
  // Duplicates are found without regard to case: "FOO" meets the stored "foo", and the message
  // quotes the caller's spelling.
  EXPECT_EQ(call("add_dictionary_entry", {{"from", "FOO"}, {"to", "x"}}),
            error("'FOO' est déjà dans le dictionnaire"));
  EXPECT_EQ(call("add_dictionary_entry", {{"from", "foo"}}).second,
            Json("invalid args `to` for command `add_dictionary_entry`: command add_dictionary_entry missing required "
                 "key to"));
  // The entry is found as "Foo" but keeps its stored spelling "foo"; only the trimmed value
  // changes.
  EXPECT_EQ(call("update_dictionary_entry", {{"from", "Foo"}, {"to", " Baz "}}), ok_null());
  EXPECT_EQ(call("get_dictionary"), Answer(true, Json::parse(R"([{"from":"foo","to":"Baz"}])")));
  EXPECT_EQ(call("export_dictionary"), Answer(true, Json("[\n  {\n    \"from\": \"foo\",\n    \"to\": \"Baz\"\n  }\n]")));
  EXPECT_EQ(call("remove_dictionary_entry", {{"from", "nope"}}), error("'nope' not found in dictionary"));
  // Replacing drops "foo". The one-letter "a" is left out without an error, while the two-letter
  // "ab" goes in.
  EXPECT_EQ(call("import_dictionary", {{"json", R"([{"from":"ab","to":"AB"},{"from":"a","to":"A"}])"}, {"replace", true}}),
            ok_null());
  EXPECT_EQ(call("get_dictionary"), Answer(true, Json::parse(R"([{"from":"ab","to":"AB"}])")));
  EXPECT_FALSE(call("import_dictionary", {{"json", "{"}, {"replace", true}}).first);
  // This succeeds only because the malformed import above left the old list in place, even with
  // replace set.
  EXPECT_EQ(call("remove_dictionary_entry", {{"from", "AB"}}), ok_null());
  EXPECT_EQ(call("clear_dictionary"), ok_null());
}

TEST_F(TextCommandsTest, WorkspaceCustomWords) {
  // Words are trimmed, the empty one is dropped, and "foo" folds into the earlier "Foo", whose
  // spelling stays.
  EXPECT_EQ(call("sync_workspace_custom_words", {{"words", {" Foo", "foo", "", "Bar "}}}), ok_null());
  EXPECT_EQ(store_->get_settings().workspace_custom_words, (std::vector<std::string>{"Foo", "Bar"}));
  EXPECT_TRUE(store_->get_settings().custom_words.empty());
  // Must follow the successful sync, since every save after it fails.
  break_settings_saves();
  EXPECT_FALSE(call("sync_workspace_custom_words", {{"words", {"x"}}}).first);
}

TEST_F(TextCommandsTest, VoiceSnippetCommands) {
  const Answer added = call("add_voice_snippet", {{"trigger", " hello world "}, {"expansion", " Hi there! "}});
  ASSERT_TRUE(added.first) << added.second;
  // The id is made by the command, so the expected objects below are built from the answer.
  const std::string id = added.second["id"];
  EXPECT_TRUE(id.starts_with("snip_"));
  EXPECT_EQ(added.second, (Json{{"id", id}, {"trigger", "hello world"}, {"expansion", "Hi there!"}}));
  EXPECT_EQ(call("get_voice_snippets"), Answer(true, Json::array({added.second})));

  // Each row breaks one rule. The duplicate message quotes the trimmed new trigger, not the stored
  // "hello world".
  const std::pair<Json, std::string> rejected[] = {
      {{{"trigger", "  Hello World  "}, {"expansion", "x"}}, "A snippet with trigger 'Hello World' already exists"},
      {{{"trigger", "   "}, {"expansion", "x"}}, "Trigger cannot be empty"},
      {{{"trigger", std::string(201, 't')}, {"expansion", "x"}}, "Trigger too long (201 chars, max 200)"},
      {{{"trigger", "t"}, {"expansion", ""}}, "Expansion cannot be empty"},
      {{{"trigger", "t"}, {"expansion", std::string(10001, 'e')}}, "Expansion too long (10001 chars, max 10000)"},
  };
  for (const auto& [body, message] : rejected) EXPECT_EQ(call("add_voice_snippet", body), error(message)) << body;
  // The limits are inclusive: 200 and 10000 characters pass where 201 and 10001 failed. This
  // snippet stays stored and is the one counted at the end.
  EXPECT_TRUE(call("add_voice_snippet", {{"trigger", std::string(200, 't')}, {"expansion", std::string(10000, 'e')}}).first);

  EXPECT_EQ(call("update_voice_snippet", {{"id", "snip_none"}, {"trigger", "x"}, {"expansion", "y"}}),
            error("Snippet not found: snip_none"));
  // The id "other" is unknown too, yet the answer names the trigger: duplicates are checked before
  // the id is looked up.
  EXPECT_EQ(call("update_voice_snippet", {{"id", "other"}, {"trigger", "HELLO world"}, {"expansion", "y"}}),
            error("A snippet with trigger 'HELLO world' already exists"));
  // A snippet may take its own trigger again in another case, as it doesn't count as its own
  // duplicate.
  EXPECT_EQ(call("update_voice_snippet", {{"id", id}, {"trigger", " Hello World "}, {"expansion", " new "}}), ok_null());
  EXPECT_EQ(stored_snippets()[0], (settings::VoiceSnippet{id, "Hello World", "new"}));
  EXPECT_EQ(call("remove_voice_snippet", {{"id", "snip_none"}}), error("Snippet not found: snip_none"));
  EXPECT_EQ(call("remove_voice_snippet", {{"id", id}}), ok_null());
  EXPECT_EQ(stored_snippets().size(), 1u);
}

TEST_F(TextCommandsTest, WorkspaceSnippetSync) {
  ASSERT_TRUE(call("add_voice_snippet", {{"trigger", "mine"}, {"expansion", "kept"}}).first);
  // The unknown key "x" is ignored, and a workspace snippet may share the trigger "mine" with the
  // user's own.
  const Json batch = Json::array({{{"id", "workspace:1"}, {"trigger", " Team "}, {"expansion", "T"}, {"x", 1}},
                                  {{"id", "workspace:2"}, {"trigger", "mine"}, {"expansion", "W"}}});
  EXPECT_EQ(call("sync_workspace_voice_snippets", {{"snippets", batch}}), ok_null());
  auto stored = stored_snippets();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1], (settings::VoiceSnippet{"workspace:1", "Team", "T"}));

  // Triggers are compared trimmed and without case, so " same" repeats "Same". One bad entry
  // refuses the whole batch, valid entries included.
  const std::pair<Json, std::string> rejected[] = {
      {Json::array({{{"id", "team:1"}, {"trigger", "a"}, {"expansion", "b"}}}),
       "Workspace-managed snippet ids must start with 'workspace:'"},
      {Json::array({{{"id", "workspace:a"}, {"trigger", "a"}, {"expansion", "b"}},
                    {{"id", "workspace:a"}, {"trigger", "c"}, {"expansion", "d"}}}),
       "Duplicate workspace snippet id 'workspace:a'"},
      {Json::array({{{"id", "workspace:a"}, {"trigger", "Same"}, {"expansion", "b"}},
                    {{"id", "workspace:b"}, {"trigger", " same"}, {"expansion", "d"}}}),
       "Duplicate workspace snippet trigger 'same'"},
      {Json::array({{{"id", "workspace:a"}, {"trigger", ""}, {"expansion", "b"}}}), "Trigger cannot be empty"},
  };
  for (const auto& [list, message] : rejected)
    EXPECT_EQ(call("sync_workspace_voice_snippets", {{"snippets", list}}), error(message)) << list;
  EXPECT_EQ(stored_snippets(), stored);  // nothing saved by a refused batch

  // A sync replaces the earlier workspace set, so an empty list removes both of its snippets and
  // leaves the user's.
  EXPECT_EQ(call("sync_workspace_voice_snippets", {{"snippets", Json::array()}}), ok_null());
  EXPECT_EQ(stored_snippets(), (std::vector<settings::VoiceSnippet>{stored[0]}));
}

TEST_F(TextCommandsTest, FailedSettingsSaveIsTheSnippetCommandsError) {
  ASSERT_TRUE(call("get_voice_snippets").first);
  break_settings_saves();
  EXPECT_FALSE(call("add_voice_snippet", {{"trigger", "t"}, {"expansion", "x"}}).first);
  // An empty list with no snippets stored still goes through a save, so the failure shows here
  // too.
  EXPECT_FALSE(call("sync_workspace_voice_snippets", {{"snippets", Json::array()}}).first);
}

}  // namespace
}  // namespace quillora::commands
