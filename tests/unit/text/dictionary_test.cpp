#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/files.h"
#include "text/dictionary.h"
#include "text/dictionary_manager.h"
#include "text/language_words.h"
#include "test_support/temp_dir.h"

namespace quillora::text {
namespace {

namespace fs = std::filesystem;

class DictionaryTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "dictionary.json"; }
  std::string file_text() const { return *read_file(file()); }
  void write(std::string_view text) const { std::ofstream(file()) << text; }

  test_support::TempDir dir_;
};

TEST_F(DictionaryTest, BuiltinAndUserRules) {
  DictionaryManager manager(file());
  struct Case {
    std::string input, expected;
  };
  const Case builtin[] = {
      {"rapid", "rapid"},
      {"api-key", "API-key"},
      {"(api)", "(API)"},
      {"user_api", "user_api"},
      {"I use Github", "I use GitHub"},
      {"git hub", "GitHub"},
      {"JSON Web Token", "JWT"},
      {"we need a sequel query", "we need a SQL query"},
      {"Let's follow up on the c r m", "Let's follow-up on the CRM"},
      {"nothing to see", "nothing to see"},
      // Adjacent terms: the boundary after one may open the next.
      {"api api", "API API"},
      {"react,react", "React,React"},
      // Never inside a URL, an address, a path or an identifier.
      {"see https://github.com/x/api for the api", "see https://github.com/x/api for the API"},
      {"mail api@example.com", "mail api@example.com"},
      {"the gitHub.react module", "the gitHub.react module"},
      {"c:\\sql\\api", "c:\\sql\\api"},
  };
  for (const auto& c : builtin) EXPECT_EQ(apply_dictionary_rules(c.input, &manager), c.expected) << c.input;
  // In a dictation's language, a built-in spoken form that is a word of it stays; the
  // others still apply, and no rule touches a domain or a package name.
  const std::tuple<std::string, std::string, std::string> in_language[] = {
      {"the sequel to Dune", "en", "the sequel to Dune"},
      {"React to the news and use the api", "en-GB", "React to the news and use the API"},
      {"l'api est prête", "fr", "l'api est prête"},
      {"la sequel et le github", "fr", "la SQL et le GitHub"},
      {"deploy it to quillora.github.io", "en", "deploy it to quillora.github.io"},
      {"npm install react-dom", "en", "npm install react-dom"},
      {"pip install sdk then use the sdk", "en", "pip install sdk then use the SDK"},
      // An "auto" dictation the detector is not sure of keeps a form that is a word of
      // any language's list, whatever language it ranks first; no language, no guard.
      {"sequel", "auto:en", "sequel"},
      {"the api", "auto:en", "the api"},
      {"der gong und die sequel", "auto", "der gong und die sequel"},
      {"use the sdk and the sql", "auto:en,fr", "use the SDK and the SQL"},
      {"sequel", "", "SQL"},
      {"sequel", "autopilot", "SQL"},
  };
  for (const auto& [input, language, expected] : in_language)
    EXPECT_EQ(apply_dictionary_rules(input, &manager, language), expected) << input << " (" << language << ")";
  EXPECT_EQ(builtin_term_keys().size(), 52u);
  EXPECT_EQ(builtin_term_rules().size(), 52u);
  EXPECT_EQ(apply_dictionary_rules("api", nullptr), "api");
  EXPECT_EQ(apply_dictionary_rules("", &manager), "");

  ASSERT_TRUE(manager.add_entry("api", "Api"));
  ASSERT_TRUE(manager.add_entry("dollar", "$1"));
  ASSERT_TRUE(manager.add_entry("S+P", "S&P 500"));
  ASSERT_TRUE(manager.add_entry("κα", "K"));
  ASSERT_TRUE(manager.add_entry("(x)", "Y"));
  const Case user[] = {
      {"api", "Api"},
      {"pay in dollar now", "pay in $1 now"},
      {"I follow s+p daily", "I follow S&P 500 daily"},
      {"sp", "sp"},
      // Letters in any case end no word, nor does the combining iota.
      {"και ΚΑΙ κα\u1FBE κα\u0345 κα ΚΑ", "και ΚΑΙ κα\u1FBE κα\u0345 K K"},
      // A phrase that begins and ends outside a word may follow itself at once.
      {"(x)(x) (X)", "YY Y"},
      {"a(x)", "a(x)"},
  };
  for (const auto& c : user) EXPECT_EQ(apply_dictionary_rules(c.input, &manager), c.expected) << c.input;
}

// The built-in patterns compile at start on a thread of their own: a dictation that names
// a term right after start waits for them at most, and never compiles them itself.
TEST_F(DictionaryTest, BuiltinPatternsNeverCompileOnTheDictationsThread) {
  DictionaryManager manager(file());
  prepare_builtin_term_rules();  // what the program does at start
  std::string text;
  bool compiled_here = true;
  std::thread dictation([&] {
    text = apply_dictionary_rules("push it to git hub", &manager);
    compiled_here = builtin_term_rules_compiled_here();
  });
  dictation.join();
  EXPECT_EQ(text, "push it to GitHub");
  EXPECT_FALSE(compiled_here);
  EXPECT_FALSE(builtin_term_rules_compiled_here());
}

TEST_F(DictionaryTest, AddRemoveUpdateMessages) {
  DictionaryManager manager(file());
  EXPECT_TRUE(manager.add_entry("  Foo ", " Bar  "));
  EXPECT_EQ(manager.entries(), (std::vector<DictionaryEntry>{{"Foo", "Bar"}}));
  struct Case {
    std::string from, to, error;
  };
  const Case rejected[] = {
      {"foo", "x", "'foo' est déjà dans le dictionnaire"},
      {"a", "x", "'a' est trop court (minimum 2 caractères)"},
      {"\u00e9", "x", "'\u00e9' est trop court (minimum 2 caractères)"},
      {"  ", "", "Le champ 'Quillora entend' ne peut pas être vide"},
      {"ab", " ", "Le champ 'Remplacer par' ne peut pas être vide"},
  };
  for (const auto& c : rejected) EXPECT_EQ(manager.add_entry(c.from, c.to).error().message, c.error) << c.from;
  EXPECT_TRUE(manager.add_entry("ab", "AB"));

  EXPECT_EQ(manager.remove_entry("foo ").error().message, "'foo ' not found in dictionary");
  EXPECT_TRUE(manager.remove_entry("FOO"));
  EXPECT_TRUE(manager.update_entry("AB", "  "));  // an empty replacement is accepted
  EXPECT_EQ(manager.entries(), (std::vector<DictionaryEntry>{{"ab", ""}}));
  EXPECT_EQ(manager.update_entry("zz", "x").error().message, "'zz' not found in dictionary");
}

TEST_F(DictionaryTest, FileFormImportAndExport) {
  DictionaryManager manager(file());
  ASSERT_TRUE(manager.add_entry("été", "summer"));
  EXPECT_EQ(file_text(), "[\n  {\n    \"from\": \"été\",\n    \"to\": \"summer\"\n  }\n]");
  struct stat info{};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(*manager.export_entries(), file_text());

  const auto invalid = manager.import_entries("[{", true);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message.starts_with("JSON invalide : ")) << invalid.error().message;
  EXPECT_EQ(manager.entries().size(), 1u);

  ASSERT_TRUE(manager.import_entries(R"([{"from":"ÉTÉ","to":"x"},{"from":"k","to":"y"},{"from":"kk","to":"z"}])", false));
  EXPECT_EQ(manager.entries(), (std::vector<DictionaryEntry>{{"été", "summer"}, {"kk", "z"}}));
  ASSERT_TRUE(manager.import_entries(R"([{"from":"new","to":"NEW","extra":1}])", true));
  EXPECT_EQ(manager.entries(), (std::vector<DictionaryEntry>{{"new", "NEW"}}));
  ASSERT_TRUE(manager.clear());
  EXPECT_EQ(file_text(), "[]");
}

// An import is a list of {from, to} texts; other members are passed over. Each refusal
// is reported to the user, so its wording is pinned.
TEST(DictionaryEntries, RefusedShapesNameWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"from":"a","to":"b"})", "invalid type: expected a sequence"},
      {R"([["a","b"]])", "invalid type: expected struct DictionaryEntry"},
      {R"([{"to":"b"}])", "missing field `from`"},
      {R"([{"from":"a"}])", "missing field `to`"},
      {R"([{"from":null,"to":"b"}])", "invalid type: expected a string for `from`"},
      {R"([{"from":"a","to":1}])", "invalid type: expected a string for `to`"},
      {R"([{"from":"a","to":"b"},{"from":1}])", "invalid type: expected a string for `from`"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = parse_dictionary_entries(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message) << text;
  }
  const auto read = parse_dictionary_entries(R"([{"to":"B","from":"a","note":1}])");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (std::vector<DictionaryEntry>{{"a", "B"}}));
}

TEST_F(DictionaryTest, LoadingDropsBlankEntriesAndKeepsUnreadableFilesAside) {
  write(R"([{"from":"  ","to":"x"},{"from":" Foo ","to":" Bar "}])");
  {
    DictionaryManager manager(file());
    EXPECT_EQ(manager.entries(), (std::vector<DictionaryEntry>{{" Foo ", " Bar "}}));
    EXPECT_EQ(apply_dictionary_rules("a foo b", &manager), "a  Bar  b");
  }
  write("not json");
  ManualClock clock(1234);
  DictionaryManager broken(file(), clock);
  EXPECT_TRUE(broken.entries().empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(*read_file(dir_.path() / "dictionary.json.unreadable-1234"), "not json");

  DictionaryManager missing(dir_.path() / "none.json");
  EXPECT_TRUE(missing.entries().empty());
}

TEST_F(DictionaryTest, FailedSaveIsTheError) {
  std::ofstream(dir_.path() / "blocker") << "a file where a folder should be";
  DictionaryManager manager(dir_.path() / "blocker" / "dictionary.json");
  const auto added = manager.add_entry("foo", "bar");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message.starts_with("Failed to write dictionary: ")) << added.error().message;
  EXPECT_EQ(manager.entries().size(), 1u);  // kept in memory, as the snapshot
  EXPECT_EQ(apply_dictionary_rules("foo", &manager), "bar");
  EXPECT_FALSE(manager.clear());
}

TEST_F(DictionaryTest, PassKeepsItsSnapshotWhileEntriesChange) {
  DictionaryManager manager(file());
  ASSERT_TRUE(manager.add_entry("alpha", "ALPHA"));
  const DictionaryRules before = manager.rules();
  ASSERT_TRUE(manager.clear());
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(apply_dictionary_rule((*before)[0], "alpha"), "ALPHA");

  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      (void)manager.add_entry("beta", "BETA");
      (void)manager.remove_entry("beta");
    }
    done = true;
  });
  while (!done) {
    const std::string out = apply_dictionary_rules("beta gamma", &manager);
    EXPECT_TRUE(out == "beta gamma" || out == "BETA gamma") << out;
  }
  writer.join();
}

// The table of built-in spoken forms that are ordinary words agrees with Debian's word
// lists (installed by scripts/install-deps): a form is a word of a language when its list
// holds every word of the form of two letters or more, in lower case (German: as a
// capitalised noun too); spelled letters ("a p i") are none.
TEST(DictionaryWords, BuiltinFormsThatAreWordsFollowTheWordLists) {
  const std::pair<const char*, const char*> lists[] = {
      {"en", "/usr/share/dict/american-english"}, {"fr", "/usr/share/dict/french"},
      {"de", "/usr/share/dict/ngerman"},          {"es", "/usr/share/dict/spanish"},
      {"it", "/usr/share/dict/italian"},          {"pt", "/usr/share/dict/brazilian"},
  };
  for (const auto& [language, path] : lists) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " is missing: scripts/install-deps installs the word lists";
    std::set<std::string> words;
    for (std::string line; std::getline(in, line);) words.insert(line);
    auto listed = [&](std::string word) {
      if (words.count(word)) return true;
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      return std::string_view(language) == "de" && words.count(word) > 0;
    };
    for (std::string_view key : builtin_term_keys()) {
      bool any = false, all = true;
      std::istringstream parts{std::string(key)};
      for (std::string word; parts >> word;) {
        if (word.size() < 2) continue;
        any = true;
        all = all && listed(word);
      }
      // The English loans Italian writes and its list lacks.
      const bool loan = std::string_view(language) == "it" && (key == "gong" || key == "user id");
      EXPECT_EQ(builtin_key_is_word(key, language), (any && all) || loan) << key << " in " << path;
    }
  }
}

}  // namespace
}  // namespace quillora::text
