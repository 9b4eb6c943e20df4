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
      {"\u00ab Vraiment ? \u00bb dit-il\u2026 \u2014 oui", {"vraiment", "?", "dit-il", "\u2014", "oui"}},
      {"Les fichiers .dsc et .changes.", {"les", "fichiers", ".dsc", "et", ".changes"}},
      {"thanks :) [see] 'here' ...", {"thanks", ":)", "see", "here", "..."}},
      // Marks standing alone are a word of their own, whatever the marks.
      {"cd . then press ? for help", {"cd", ".", "then", "press", "?", "for", "help"}},
      {"run \"vim .\" (or mcopy a: .)", {"run", "vim", ".", "or", "mcopy", "a", "."}},
      {"lines with ! : and . . .", {"lines", "with", "!", ":", "and", ".", ".", "."}},
      {"ok , fine ; \u00ab ?! \u00bb \u2026", {"ok", ",", "fine", ";", "?!", "\u2026"}},
      {"Si .. appara\u00eet, a !, b", {"si", "..", "appara\u00eet", "a", "!,", "b"}},
  };
  for (const auto& [text, expected] : tokens) EXPECT_EQ(compared_tokens(text), expected) << text;
  EXPECT_EQ(compared_words("the.env"), compared_words("the .env"));
  const auto joined = diff_words(compared_tokens("open the .env file"), compared_tokens("Open the.env file."));
  EXPECT_EQ(joined.removed, (Sentences{"the", ".env"}));
  EXPECT_EQ(joined.added, Sentences{"the.env"});
  EXPECT_EQ(diff_words(compared_tokens("done , ok ...\" \u00ab oui \u00bb"),
                       compared_tokens("Done, ok...\" \u00ab oui \u00bb."))
                .removed,
            (Sentences{",", "..."}));
  // Gluing a mark that stands alone to the word before it changes both.
  const auto glued = diff_words(compared_tokens("\"user :\" cd . press ? now"),
                                compared_tokens("\"user:\" cd. press? now"));
  EXPECT_EQ(glued.removed, (Sentences{":", ".", "?"}));
  EXPECT_TRUE(glued.added.empty());
  EXPECT_EQ(diff_words(compared_tokens("read it. :) ok"), compared_tokens("Read it.:) ok.")).removed, Sentences{":)"});

  EXPECT_TRUE(ends_with_question_mark("Is it? \u00bb"));
  EXPECT_FALSE(ends_with_question_mark("It is."));
  EXPECT_EQ(capitalised_inside("3 apples and 2 pears", "3 Apples and 2 pears"), Sentences{"Apples"});
  EXPECT_TRUE(capitalised_inside("done. then go", "Done. Then go").empty());
}

// A manual page gives the sentences of its text: escapes resolved, font macros joined,
// requests, comments, headings, terms and examples dropped, a placeholder opening a
// sentence skipped.
TEST(ProseCorpus, ManualPagesGiveTheirText) {
  const std::string page =
      ".\\\" Ein Kommentar.\n"
      ".TH LS 1 \"2023\" \"Handbuch\"\n"
      ".SH BESCHREIBUNG\n"
      "\\fBls\\fR listet die Dateien eines Verzeichnisses auf.\n"
      "Die Option\n"
      ".B \\-a\n"
      "zeigt auch Dateien, deren Namen mit\n"
      ".BR . \" beginnen\" .\n"
      "Siehe \\(lqman ls\\(rq f\\(:ur mehr\\(em oder nicht.\n"
      ".TP\n"
      ".BI \\-w \" BREITE\"\n"
      "Setzt die Breite der Ausgabe auf BREITE Zeichen.\n"
      "WANN kann die Werte never, always oder auto annehmen.\n"
      ".nf\n"
      "Das ist ein Beispiel im Block.\n"
      ".fi\n"
      ".de XX\n"
      "Ein Makro ist kein Text.\n"
      "..\n"
      ".PP\n"
      "Mit ! beginnt ein Kommentar, der bis zum Ende der Zeile reicht.\n";
  EXPECT_EQ(prose_sentences(page, ProseFormat::man, 100),
            (Sentences{"ls listet die Dateien eines Verzeichnisses auf.",
                       "Die Option -a zeigt auch Dateien, deren Namen mit . beginnen.",
                       "Siehe \u201Cman ls\u201D f\u00FCr mehr\u2014 oder nicht.",
                       "Setzt die Breite der Ausgabe auf BREITE Zeichen.",
                       "Mit ! beginnt ein Kommentar, der bis zum Ende der Zeile reicht."}));
  EXPECT_TRUE(prose_sentences(".TP\n\\\n\\f[\n\\s(\n\\h'\n.BR \"\n", ProseFormat::man, 9).empty());
}

// A display or an example may stand inside a sentence: text opening with a small letter
// after it goes on with the sentence the paragraph before left open, never past a
// finished sentence, a heading or a term.
TEST(ProseCorpus, ManualSentencesGoOnAfterADisplay) {
  const std::pair<std::string, Sentences> cases[] = {
      {"Mit dem Befehl\n.PP\n.RS\nscanimage \\-L\n.RE\n.PP\nkönnen Sie alle Geräte auflisten.\n",
       {"Mit dem Befehl scanimage -L können Sie alle Geräte auflisten."}},
      {"Mit dem Befehl\n.nf\nscanimage \\-L\n\n.fi\n.PP\nkönnen Sie alle Geräte auflisten.\n",
       {"Mit dem Befehl können Sie alle Geräte auflisten."}},
      {"Mit dem Befehl\n.IP\n.nf\nscanimage \\-L\n.fi\n.PP\nkönnen Sie alle Geräte auflisten.\n",
       {"Mit dem Befehl können Sie alle Geräte auflisten."}},
      {"Die Liste der Optionen\n.IP \\(bu 2\nzeigt alle Dateien.\n", {"Die Liste der Optionen", "zeigt alle Dateien."}},
      {"Die Schlüssel stehen wie in\n.XY Handbuch\nin der Anleitung beschrieben bereit.\n",
       {"in der Anleitung beschrieben bereit."}},
      {"Das ist fertig.\n.PP\nls zeigt dann alle Dateien.\n", {"Das ist fertig.", "ls zeigt dann alle Dateien."}},
      {"Die Optionen sind folgende:\n.PP\nls zeigt dann alle Dateien.\n",
       {"Die Optionen sind folgende:", "ls zeigt dann alle Dateien."}},
      {"Die Liste der Optionen\n.PP\nDas Programm zeigt alle Dateien.\n",
       {"Die Liste der Optionen", "Das Programm zeigt alle Dateien."}},
      {"Die Liste der Optionen\n.TP\n.B \\-a\nzeigt alle Dateien.\n", {"Die Liste der Optionen", "zeigt alle Dateien."}},
      // mdoc: a literal display is an example, a filled one prose.
      {"Mit dem Befehl\n.Bd -literal -offset indent\nscanimage \\-L\nDas ist ein Beispiel.\n.Ed\n"
       "können Sie alle Geräte auflisten.\n",
       {"Mit dem Befehl können Sie alle Geräte auflisten."}},
      {"Das ist fertig.\n.Bd -unfilled\nEin Beispiel im Block.\n.Ed\n.Pp\nDas Programm zeigt alle Dateien.\n",
       {"Das ist fertig.", "Das Programm zeigt alle Dateien."}},
      {"Das ist fertig.\n.Bd -filled -offset indent\nDas Programm zeigt alle Dateien.\n.Ed\n",
       {"Das ist fertig.", "Das Programm zeigt alle Dateien."}},
  };
  for (const auto& [page, sentences] : cases) {
    const auto read = prose_sentences(page, ProseFormat::man, 100);
    EXPECT_FALSE(read.empty()) << page;
    // Fragments too short for prose may be left out; what is read is what the page says.
    for (const auto& s : read) EXPECT_NE(std::find(sentences.begin(), sentences.end(), s), sentences.end()) << page << s;
    EXPECT_NE(std::find(read.begin(), read.end(), sentences.back()), read.end()) << page;
  }
}

// An mdoc page's words come from its macros as well as its lines.
TEST(ProseCorpus, MdocMacrosGiveTheirWords) {
  const std::string page =
      ".Dd 2003\n.Dt ARITHMETIC 6\n.Sh NAME\n.Nm arithmetic\n.Nd Rechnen\n.Sh BESCHREIBUNG\n"
      "Standardmäßig fragt\n.Nm\nnach Zahlen von 0 bis 10. Durch Angabe einer\n.Ar Liste\n"
      "können Sie um Probleme bitten.\n.Pp\nDas Handbuch beschreibt\n.Nm .\nMit\n.Fl r Ar bereich\nändern Sie den Bereich, wie in\n.Xr ssh 1 .\n";
  EXPECT_EQ(prose_sentences(page, ProseFormat::man, 100),
            (Sentences{"Standardmäßig fragt arithmetic nach Zahlen von 0 bis 10.",
                       "Durch Angabe einer Liste können Sie um Probleme bitten.", "Das Handbuch beschreibt arithmetic.",
                       "Mit -r bereich ändern Sie den Bereich, wie in ssh(1)."}));
}

// A packed manual page reads as its text, a damaged or oversized stream as nothing.
TEST(ProseCorpus, GzipStreams) {
  const std::string packed(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xd3\x0b\xf1\x50\xf0\x09\x56\x30\xe4\xd2\x0b\xf6\x50\x70\x72\x0d"
      "\x76\xf6\x08\x72\xf5\x74\x0a\xf5\x73\xe7\x8a\x49\x73\xca\x29\x8e\x49\x0b\x52\xc8\xc9\x2c\x2e\x49\x2d\x51"
      "\x48\xc9\x4c\x55\x70\x49\x2c\x49\xcd\x4c\xcd\x53\x48\x2c\x4d\xd3\xe3\x02\x00\x08\xa8\x2b\xb0\x3b\x00\x00\x00",
      79);
  const std::string page = ".TH LS 1\n.SH BESCHREIBUNG\n\\fBls\\fR listet die Dateien auf.\n";
  EXPECT_EQ(gunzip(packed, 1000), page);
  EXPECT_EQ(gunzip(packed, page.size() - 1), std::nullopt);
  EXPECT_EQ(gunzip(packed.substr(0, 40), 1000), std::nullopt);
  EXPECT_EQ(gunzip(page, 1000), std::nullopt);
  EXPECT_EQ(gunzip("", 1000), std::nullopt);

  test_support::TempDir dir;
  const auto man = dir.path() / "man";
  std::filesystem::create_directories(man);
  std::ofstream(man / "ls.1.gz", std::ios::binary) << packed;
  std::ofstream(dir.path() / "pages.list") << (man / "ls.1.gz").string() << "\n";
  const std::string folder = man.string() + "/";
  const ProseCorpus corpus{"pages", "de", ProseFormat::man, folder};
  EXPECT_EQ(read_corpus(corpus, 10, dir.path()), Sentences{"ls listet die Dateien auf."});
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
