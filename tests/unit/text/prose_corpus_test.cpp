// Reading prose for the words-kept measure: what counts as a sentence, the recogniser's
// unpunctuated form, and the comparison of two texts as words.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/prose_corpus.h"
#include "test_support/temp_dir.h"

namespace quillora::eval {
namespace {

using Sentences = std::vector<std::string>;

TEST(ProseCorpus, FortuneEntriesGiveTheirSentencesWithoutAttributionsOrLayout) {
  const std::string text =
      "A fool and his money are soon parted. Dr. Watson agreed!\n"
      "\t\t-- Thomas Tusser\n%\n"
      "if (x == 1) { return; }\n%\n"
      "+------+------+\n| cell | cell |\n%\n"
      "Too short.\n%\n"
      "He said \"come here.\" Then he left\nthe room quietly.\n%\n"
      "Version 3.5 of example.org is out? Yes it is.\n%\n"
      "Q: Why did the chicken cross? A: To get away.\n";
  EXPECT_EQ(prose_sentences(text, ProseFormat::fortune, 100),
            (Sentences{"A fool and his money are soon parted.", "Dr. Watson agreed!",
                       "He said \"come here.\"", "Then he left the room quietly.",
                       "Version 3.5 of example.org is out?", "Yes it is.", "Why did the chicken cross?",
                       "To get away."}));
  EXPECT_EQ(prose_sentences(text, ProseFormat::fortune, 1), (Sentences{"A fool and his money are soon parted."}));
  EXPECT_TRUE(prose_sentences(text, ProseFormat::fortune, 0).empty());
  // Bytes that are not UTF-8 lose their entry, not the file.
  EXPECT_EQ(prose_sentences("Bad \xff bytes here.\n%\nGood words stay here.\n", ProseFormat::fortune, 9),
            (Sentences{"Good words stay here."}));
}

TEST(ProseCorpus, HtmlGivesParagraphTextWithEntitiesAndWithoutPre) {
  const std::string html =
      "<html><head><title>FAQ Debian</title></head><body><h1>Titre</h1>"
      "<p>Debian est un syst&egrave;me <em>libre</em>. Il est&nbsp;gratuit &amp; ouvert.</p>"
      "<pre>apt-get install foo. Do this now.</pre><li>Chaque paquet a un responsable.</li>"
      "<p>Le caract&#232;re &#xE9;crit reste. Fin &bogus; ici sans point</p></body></html>";
  EXPECT_EQ(prose_sentences(html, ProseFormat::html, 100),
            (Sentences{"Debian est un système libre.", "Il est gratuit & ouvert.", "Chaque paquet a un responsable.",
                       "Le caractère écrit reste."}));
}

TEST(ProseCorpus, TheRecognisersFormAndTheWordComparison) {
  const std::pair<std::string, std::string> forms[] = {
      {"Don't stop, Mr. Smith-Jones; it's \"fine\"!", "Don't stop mr smith-jones it's fine"},
      {"\u00bfQu\u00e9 hora es?", "Qu\u00e9 hora es"},
      {"L'\u00c9tat, c'est moi.", "L'\u00e9tat c'est moi"},
      {"- dash - and 3.5 apples.", "dash and 3 5 apples"},
  };
  for (const auto& [sentence, form] : forms) EXPECT_EQ(unpunctuated_form(sentence), form) << sentence;

  EXPECT_EQ(compared_words("Uh-huh, it's A-OK."), (Sentences{"uh", "huh", "it's", "a", "ok"}));
  const auto diff = diff_words(compared_words("call Paul, I mean Marie"), compared_words("Call Marie."));
  EXPECT_EQ(diff.removed, (Sentences{"paul", "i", "mean"}));
  EXPECT_TRUE(diff.added.empty());
  const auto changed = diff_words(compared_words("the sequel to Dune"), compared_words("The SQL to Dune"));
  EXPECT_EQ(changed.removed, Sentences{"sequel"});
  EXPECT_EQ(changed.added, Sentences{"sql"});
  EXPECT_TRUE(diff_words(compared_words("Same words."), compared_words("same, words")).empty());

  // Tokens keep what is inside them; the marks and quotes around them go.
  const std::pair<std::string, Sentences> tokens[] = {
      {"Open the .env file.", {"open", "the", ".env", "file"}},
      {"Pi is 3.14, node.js (v20) too!", {"pi", "is", "3.14", "node.js", "v20", "too"}},
      {"\u00ab Vraiment ? \u00bb dit-il\u2026 \u2014 oui", {"vraiment", "dit-il", "\u2014", "oui"}},
      {"Les fichiers .dsc et .changes.", {"les", "fichiers", ".dsc", "et", ".changes"}},
      {"thanks :) [see] 'here' . . .", {"thanks", ":)", "see", "here"}},
  };
  for (const auto& [text, expected] : tokens) EXPECT_EQ(compared_tokens(text), expected) << text;
  EXPECT_EQ(compared_words("the.env"), compared_words("the .env"));
  const auto joined = diff_words(compared_tokens("open the .env file"), compared_tokens("Open the.env file."));
  EXPECT_EQ(joined.removed, (Sentences{"the", ".env"}));
  EXPECT_EQ(joined.added, Sentences{"the.env"});
  EXPECT_TRUE(diff_words(compared_tokens("done , ok ...\" \"user :\" \u00ab oui \u00bb ?"),
                         compared_tokens("Done, ok...\" \"user:\" \u00ab oui \u00bb?"))
                  .empty());
  EXPECT_EQ(diff_words(compared_tokens("read it. :) ok"), compared_tokens("Read it.:) ok.")).removed, Sentences{":)"});

  EXPECT_TRUE(ends_with_question_mark("Is it? \u00bb"));
  EXPECT_FALSE(ends_with_question_mark("It is."));
  EXPECT_EQ(capitalised_inside("3 apples and 2 pears", "3 Apples and 2 pears"), Sentences{"Apples"});
  EXPECT_TRUE(capitalised_inside("done. then go", "Done. Then go").empty());
}

TEST(ProseCorpus, AFilesListComesFromThePackagesOwnListing) {
  test_support::TempDir dir;
  const auto prose = dir.path() / "prose";
  std::filesystem::create_directories(prose / "off");
  for (const char* name : {"b", "a", "a.dat", "ascii-art", "off/rude"}) std::ofstream(prose / name) << "x\n";
  std::filesystem::create_symlink(prose / "a", prose / "link");
  const std::string folder = prose.string() + "/";
  std::ofstream(dir.path() / "pkg.list") << prose.string() << "\n"
                                         << folder << "b\n" << folder << "a\n" << folder << "a.dat\n"
                                         << folder << "ascii-art\n" << folder << "off/rude\n" << folder << "link\n"
                                         << folder << "missing\n/elsewhere/c\n";
  const ProseCorpus corpus{"pkg", "en", ProseFormat::fortune, folder};
  EXPECT_EQ(corpus_files(corpus, dir.path()), (std::vector<std::filesystem::path>{prose / "a", prose / "b"}));
  EXPECT_TRUE(corpus_files({"absent", "en", ProseFormat::fortune, folder}, dir.path()).empty());
}

}  // namespace
}  // namespace quillora::eval
