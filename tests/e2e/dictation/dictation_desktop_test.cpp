// One whole dictation through the real program on a virtual desktop: a private sound
// server whose microphone is a pipe this test speaks into, the generated speech model
// installed as the built-in Parakeet entry, the dictation shortcut held down with XTest,
// and a small GTK program of ours holding the focused text field.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "e2e/insertion/clipboard_peer_client.h"
#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include "desktop_history.h"
#include "live_microphone.h"
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace desktop_dictation;
using namespace clipboard_peer;

// What the dictations into the text field say (the generated model hears none of it).
const std::string kFieldSentence = "Please write this sentence into the text field.";

// One run of the program on the virtual desktop: a private sound server (HOME and the XDG
// folders of this process now point into its folder), the program's data folder, the
// display, the program and the text field of ours.
struct DesktopRun {
  SoundServer server;
  fs::path data = server.folder() / "data" / "com.quillora.desktop";
  fs::path log_file = data / "logs" / "quillora.log";
  fs::path field = server.folder() / "field.txt";
  XSession display;
  std::optional<BackgroundProgram> program, target;

  // The settings (recordings kept), with `extra` members, and the model.
  void prepare(const std::string& extra_settings = "") {
    ASSERT_TRUE(server.running());
    write_settings(data, extra_settings, /*keep_recordings=*/true);
    install_model(data);
  }

  // Starts the program, ready once its main window is up and the overlay's page exists,
  // then, with `with_field`, text insertion's field, which opens after the main window and
  // so holds the focus.
  void start(bool with_field = true) {
    ASSERT_TRUE(display.open());
    ASSERT_NO_FATAL_FAILURE(start_program(program, field.parent_path() / "program-errors.txt", log_file));
    ASSERT_TRUE(eventually([&] { return display.active_window_title() == "Quillora"; }, 30s));
    if (!with_field) return;
    target.emplace(std::vector<std::string>{TARGET_PROGRAM, field.string()});
    ASSERT_TRUE(target->started());
    ASSERT_TRUE(eventually([&] { return display.active_window_title() == "Insertion target"; }, 30s))
        << display.active_window_title();
    ASSERT_TRUE(eventually([&] { return fs::exists(field); }, 10s));
  }

  // Holds the shortcut, speaks `speech` with half a second of silence either side once the
  // microphone is open, and lets go.
  void hold_and_speak(const std::vector<int16_t>& speech) {
    desktop_dictation::hold_and_speak(display, server, speech, log_file);
  }
};

TEST(DictationDesktop, AHeldShortcutDictatesIntoTheFocusedFieldAndKeepsOneHistoryEntry) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare());
  auto speech = spoken_sentence(run.server, kFieldSentence);
  ASSERT_GT(speech.size(), 16000u);
  ASSERT_NO_FATAL_FAILURE(run.start());

  // Hold the shortcut, speak once the microphone is open, let go.
  run.display.key(XK_Control_L, true);
  run.display.key(XK_space, true);
  // The launch's standby has opened the microphone (or the recording opens it); the
  // recorder keeps what arrives from the key press on.
  const bool opened = eventually([&] { return recording_stream_open(run.server); }, 60s);
  // The overlay shows the recording without taking the focus from the field.
  const bool overlay_shown = opened && eventually([&] { return run.display.viewable("Recording"); }, 30s);
  if (opened) {
    std::vector<int16_t> spoken(8000, 0);  // half a second of silence either side
    spoken.insert(spoken.end(), speech.begin(), speech.end());
    spoken.resize(spoken.size() + 8000, 0);
    speak(run.server, spoken);
  }
  run.display.key(XK_space, false);
  run.display.key(XK_Control_L, false);
  ASSERT_TRUE(opened) << "the microphone never opened\n" << read_file(run.log_file);
  EXPECT_TRUE(overlay_shown) << "the recording overlay never showed";

  EXPECT_TRUE(eventually([&] { return read_file(run.field) == kModelText; }, 120s))
      << "the field holds '" << read_file(run.field) << "'\n"
      << read_file(run.log_file);
  EXPECT_EQ(run.display.active_window_title(), "Insertion target");
  EXPECT_TRUE(eventually([&] { return !run.display.viewable("Recording"); }, 30s)) << "the overlay stayed on screen";

  // History: one entry with the text and its recording, written after the paste.
  const std::vector<HistoryRow> rows = history_rows(run.data);
  ASSERT_FALSE(rows.empty()) << "no history entry";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, kModelText);
  ASSERT_FALSE(rows[0].file_name.empty());
  const std::string wav = read_file(run.data / "recordings" / rows[0].file_name);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  // At 16 kHz, 16-bit mono: at least the sentence itself was recorded.
  EXPECT_GE((wav.size() - 44) / 2, speech.size() / 2);

  // Text processing wrote its telemetry under the dictation's operation id.
  const std::string telemetry = read_file(run.data / "transcription_telemetry.jsonl");
  for (const char* stage : {"transcription_input", "final_output"}) {
    bool found = false;
    std::istringstream lines(telemetry);
    for (std::string line; std::getline(lines, line);)
      found |= line.find("\"session_text_stage\"") != std::string::npos &&
               line.find("\"session_id\":1,") != std::string::npos &&
               line.find(std::string("\"stage\":\"") + stage + "\"") != std::string::npos;
    EXPECT_TRUE(found) << stage << " not in the telemetry log:\n" << telemetry;
  }

  run.target->stop();
  run.program->stop();
  // Neither the start, the dictation nor the exit drew a warning or a critical from GTK,
  // GLib or WebKit.
  const std::string errors = run.program->errors();
  EXPECT_EQ(errors.find("WARNING **"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("CRITICAL **"), std::string::npos) << errors;
}

// The adaptive vocabulary as the voice-feedback learning leaves it: "Hallo" was heard as
// "Hollow" and corrected, "Quilora" was a missed term with nothing heard in its place.
// The next dictation's "Hello" is an English word the user never corrected: it stays,
// while "Quillora", no word of the list, takes the near learned spelling.
TEST(DictationDesktop, ALearnedWordLeavesTheLanguagesWordsAlone) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare(R"("adaptive_vocabulary_enabled": true, "selected_language": "en",)"));
  std::ofstream(run.data / "adaptive_vocabulary.json") << R"({"scopes": {"language:en": {
    "hallo": {"canonical_word": "Hallo", "observed_variants": ["Hallo", "Hollow"],
              "observed_variant_counts": {"hollow": 1}, "promotion_count": 1, "last_used_at_ms": 1},
    "quilora": {"canonical_word": "Quilora", "observed_variants": ["Quilora"], "observed_variant_counts": {},
                "promotion_count": 1, "last_used_at_ms": 1}}}})";
  auto speech = spoken_sentence(run.server, kFieldSentence);
  ASSERT_NO_FATAL_FAILURE(run.start());

  ASSERT_NO_FATAL_FAILURE(run.hold_and_speak(speech));
  EXPECT_TRUE(eventually([&] { return !read_file(run.field).empty(); }, 120s)) << read_file(run.log_file);
  // Give a late second insertion no chance to pass unseen.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(read_file(run.field), "Hello world. This is Quilora!") << read_file(run.log_file);
  run.target->stop();
  run.program->stop();
}

// The installed model made to decode `tokens` (eight, as many as it decodes) in place of
// its own text. Its vocab.txt is a link to the build's file: it is replaced, not written.
void decode_as(const fs::path& data, const std::vector<std::string>& tokens) {
  const fs::path vocab = data / "models" / "parakeet-tdt-0.6b-v3-int8" / "vocab.txt";
  std::istringstream lines(read_file(vocab));
  std::string rewritten;
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.rfind(' ');
    const int id = std::stoi(line.substr(space + 1));
    if (id >= 100 && id < 100 + static_cast<int>(tokens.size())) line = tokens[id - 100] + line.substr(space);
    rewritten += line + "\n";
  }
  fs::remove(vocab);
  std::ofstream(vocab, std::ios::binary) << rewritten;
}

// One dictation with the language setting at `language`, the recogniser writing `tokens`:
// the field ends up holding `pasted`.
void expect_field_gets(const char* language, const std::vector<std::string>& tokens, const char* pasted) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare(std::string(R"("selected_language": ")") + language + "\","));
  decode_as(run.data, tokens);
  auto speech = spoken_sentence(run.server, kFieldSentence);
  ASSERT_NO_FATAL_FAILURE(run.start());
  ASSERT_NO_FATAL_FAILURE(run.hold_and_speak(speech));
  EXPECT_TRUE(eventually([&] { return read_file(run.field) == pasted; }, 120s))
      << "the field holds '" << read_file(run.field) << "'\n"
      << read_file(run.log_file);
  run.target->stop();
  run.program->stop();
}

// A dictation in "auto" too short for the language detector to be sure of keeps the words
// that a rule of one language would change: "sequel" is an English word, never "SQL", and
// "the the" loses a copy because every language the detector ranks has that stutter.
TEST(DictationDesktop, AnAutoDictationTooShortToReadKeepsItsWords) {
  struct Row {
    std::vector<std::string> tokens;
    const char* pasted;
  };
  const Row rows[] = {
      {{"\u2581", "\u2581", "\u2581", "\u2581se", "q", "u", "e", "l"}, "Sequel."},
      {{"\u2581the", "\u2581the", "\u2581re", "p", "o", "r", "t", "\u2581"}, "The report."},
  };
  for (const auto& row : rows) {
    DesktopRun run;
    ASSERT_NO_FATAL_FAILURE(run.prepare(R"("selected_language": "auto",)"));
    decode_as(run.data, row.tokens);
    auto speech = spoken_sentence(run.server, "Sequel. The the report.");
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_NO_FATAL_FAILURE(run.hold_and_speak(speech));
    EXPECT_TRUE(eventually([&] { return read_file(run.field) == row.pasted; }, 120s))
        << "the field holds '" << read_file(run.field) << "', not '" << row.pasted << "'\n"
        << read_file(run.log_file);
    run.target->stop();
    run.program->stop();
  }
}

// A dictated word that starts with a mark (a dot file, a decimal without its zero) reaches
// the field with the space before it, in English and in French (which also keeps its
// space before "!").
TEST(DictationDesktop, AWordThatStartsWithAMarkKeepsItsSpaceInTheField) {
  struct Case {
    const char* language;
    std::vector<std::string> tokens;
    const char* pasted;
  };
  const Case cases[] = {
      {"en", {"\u2581set", "\u2581it", "\u2581to", "\u2581.8", "\u2581in", "\u2581the", "\u2581.env", "\u2581file"},
       "Set it to .8 in the .env file."},
      {"fr", {"\u2581les", "\u2581fichiers", "\u2581.dsc", "\u2581et", "\u2581.changes", "\u2581sont", "\u2581l\u00e0", "\u2581!"},
       "Les fichiers .dsc et .changes sont l\u00e0 !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_NO_FATAL_FAILURE(expect_field_gets(c.language, c.tokens, c.pasted));
  }
}

// The dictated text reaches the field in its own form: a question asked with "do" and
// "have" or opened by "so" gets its "?", and so do a German one asked with its verb first
// and a Spanish one opened by "cuánto", while a mark the recogniser wrote stays; a mark
// that is a word of its own keeps its space; a command keeps the case of its letters;
// English words inside Spanish prose stay words rather than one code term. The program
// keeps "auto", "en" and "fr" of the language setting: German and Spanish come by "auto".
TEST(DictationDesktop, TheTextKeepsItsFormInTheField) {
  // A token may hold several words: only its first "\u2581" is a space the decoder makes.
  const std::string blank = "\u2581";
  struct Case {
    const char* language;
    std::vector<std::string> tokens;
    const char* pasted;
  };
  const Case cases[] = {
      {"en", {"\u2581do", "\u2581you", "\u2581have", "\u2581a", "\u2581min", "ute", blank, blank},
       "Do you have a minute?"},
      // The recogniser's own mark stays.
      {"en", {"\u2581do", "\u2581you", "\u2581have", "\u2581a", "\u2581min", "ute", ".", blank},
       "Do you have a minute."},
      {"en", {"\u2581so", "\u2581what", "\u2581do", "\u2581you", "\u2581think", blank, blank, blank},
       "So what do you think?"},
      {"auto", {"\u2581cuánto cuesta", "\u2581el billete", "\u2581de tren", "\u2581a Madrid", blank, blank, blank, blank},
       "Cuánto cuesta el billete de tren a Madrid?"},
      {"auto",
       {"\u2581kannst du", "\u2581mir die Datei", "\u2581bis Montag", "\u2581schicken", blank, blank, blank, blank},
       "Kannst du mir die Datei bis Montag schicken?"},
      {"en", {"\u2581press", "\u2581?", "\u2581for", "\u2581help", blank, blank, blank, blank}, "Press ? for help."},
      {"auto", {"\u2581Zeilen, die", "\u2581mit", "\u2581!", "\u2581beginnen,", "\u2581sind", "\u2581Kommentare", blank, blank},
       "Zeilen, die mit ! beginnen, sind Kommentare."},
      {"en", {"\u2581:q", blank, blank, blank, blank, blank, blank, blank}, ":q."},
      {"en", {"\u2581:w", "\u2581type", "script", blank, blank, blank, blank, blank}, ":w typescript."},
      {"auto",
       {"\u2581la configuración de set", "\u2581user", "\u2581id", "\u2581en un archivo ejecutable",
        "\u2581permite a un usuario ejecutarlo", "\u2581con todos los privilegios de su dueño", blank, blank},
       "La configuración de set user id en un archivo ejecutable permite a un usuario ejecutarlo con todos los "
       "privilegios de su dueño."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    ASSERT_NO_FATAL_FAILURE(expect_field_gets(c.language, c.tokens, c.pasted));
  }
}

// How clipboard_peer runs: in a UTF-8 locale.
BackgroundOptions peer_options() { return {.set_env = {"LC_ALL=C.UTF-8"}}; }

// A target that asks for the clipboard's text only a while after its paste key (as a
// busy program or a remote session does) gets the dictation, and the user's clipboard,
// every format of it, comes back once it has read it.
TEST(DictationDesktop, ATargetThatReadsLateGetsTheDictationAndTheUsersClipboardComesBack) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare());
  auto speech = spoken_sentence(run.server, kFieldSentence);
  ASSERT_GT(speech.size(), 16000u);
  ASSERT_NO_FATAL_FAILURE(run.start(false));

  for (const int read_after_ms : {300, 1000}) {
    SCOPED_TRACE("the target reads " + std::to_string(read_after_ms) + " ms after its paste key");
    const std::string mine = "the user's copy \u20ac " + std::to_string(read_after_ms);
    const std::map<std::string, std::string> theirs{{"UTF8_STRING", mine},
                                                    {"application/x-drawing", std::string("\0\x01\xfe\xff", 4)},
                                                    {"text/html", "<b>" + mine + "</b>"}};
    BackgroundProgram owner(clipboard_peer::owner_command(theirs), peer_options());
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 30s))
        << clipboard_as_seen_by_others();

    const fs::path pasted = run.server.folder() / ("pasted-" + std::to_string(read_after_ms) + ".txt");
    const fs::path focus = run.server.folder() / ("focus-" + std::to_string(read_after_ms) + ".txt");
    BackgroundProgram target({"/bin/sh", "-c",
                              std::string("exec ") + CLIPBOARD_PEER + " target " + std::to_string(read_after_ms) +
                                  " > '" + pasted.string() + "' 2> '" + focus.string() + "'"},
                             peer_options());
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(eventually([&] { return run.display.active_window_title() == "Paste target"; }, 30s))
        << run.display.active_window_title();
    ASSERT_TRUE(eventually([&] { return read_file(focus).find("focused") != std::string::npos; }, 30s))
        << "the target never had the keyboard";

    ASSERT_NO_FATAL_FAILURE(run.hold_and_speak(speech));
    // The target ends once it has read the clipboard.
    ASSERT_TRUE(eventually([&] { return !target.running(); }, 180s)) << read_file(run.log_file);
    EXPECT_EQ(read_file(pasted), kModelText) << read_file(run.log_file);
    EXPECT_TRUE(eventually([&] { return clipboard_as_seen_by_others() == expected_dump(theirs); }, 15s))
        << clipboard_as_seen_by_others();
  }
  run.program->stop();
}

// The telemetry log's records of one event.
std::vector<std::string> telemetry_lines(const fs::path& data, std::string_view event) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(data / "transcription_telemetry.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (line.find(std::string("{\"event\":\"") + std::string(event) + "\"") == 0) out.push_back(line);
  return out;
}

// The whole-number member `key` of a telemetry line.
int64_t number_in(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + key.size() + 3));
}

// Letters and digits only, lower-cased: the text with case and punctuation aside.
std::string letters(std::string_view text) {
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A dictation on the Parakeet V3 entry in a language other than English and French is cut
// at the speaker's pauses while it records: three phrases with two seconds of silence
// between them give pause cuts and a final chunk, each transcribed once. The generated
// model gives its fixed text for every chunk, which stands for the phrase said again: the
// field holds it once per chunk. The stored language is "auto": the settings keep
// only "en", "fr" or "auto" (a stored "de" is read back as "en", which is never chunked).
TEST(ChunkedDictationDesktop, PausesCutTheDictationAndEveryChunkIsPastedOnce) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare(R"("selected_language": "auto",)"));
  auto phrase = spoken_sentence(run.server, "Please write this sentence down.");
  ASSERT_GT(phrase.size(), 24000u);
  ASSERT_NO_FATAL_FAILURE(run.start());

  run.display.key(XK_Control_L, true);
  run.display.key(XK_space, true);
  const bool opened = eventually([&] { return recording_stream_open(run.server); }, 60s);
  // The engine loads on the first dictation; speaking after it is ready lets each chunk
  // be transcribed before the next pause comes.
  const bool loaded = opened && eventually([&] {
    return !run.program->running() || read_file(run.log_file).find("Loaded speech model") != std::string::npos;
  }, 240s) && run.program->running();
  if (loaded) {
    std::vector<int16_t> spoken(8000, 0);
    for (int i = 0; i < 3; ++i) {
      spoken.insert(spoken.end(), phrase.begin(), phrase.end());
      if (i < 2) spoken.resize(spoken.size() + 32000, 0);  // two seconds of silence
    }
    speak(run.server, spoken);
  }
  run.display.key(XK_space, false);
  run.display.key(XK_Control_L, false);
  ASSERT_TRUE(opened) << "the microphone never opened\n" << read_file(run.log_file);
  ASSERT_TRUE(run.program->running()) << "the program ended during the dictation\n" << read_file(run.log_file);
  ASSERT_TRUE(loaded) << "the speech model never loaded\n" << read_file(run.log_file);

  // The session's end is logged once the assembly is done.
  ASSERT_TRUE(eventually([&] { return !telemetry_lines(run.data, "session_end").empty(); }, 180s))
      << read_file(run.log_file);
  const auto ends = telemetry_lines(run.data, "session_end");
  ASSERT_EQ(ends.size(), 1u);
  const int64_t chunks = number_in(ends[0], "total_chunks");
  // The model was still loading when the dictation began: the engine wait records its load,
  // or that it gave up after 15 s (a slow build, e.g. with sanitizers, loads for longer).
  ASSERT_TRUE(eventually([&] { return !telemetry_lines(run.data, "engine_activation").empty(); }, 30s));
  const auto activations = telemetry_lines(run.data, "engine_activation");
  ASSERT_EQ(activations.size(), 1u);
  const bool loaded_in_time = activations[0].find("\"outcome\":\"loaded_after_click\"") != std::string::npos;
  const bool gave_up = activations[0].find("\"outcome\":\"timed_out_waiting_for_load\"") != std::string::npos;
  EXPECT_TRUE(loaded_in_time || (gave_up && number_in(activations[0], "activation_ms") >= 15000)) << activations[0];
  EXPECT_NE(activations[0].find("\"already_loaded\":false"), std::string::npos) << activations[0];

  size_t pause_cuts = 0, finals = 0;
  for (const auto& line : telemetry_lines(run.data, "chunk_sent")) {
    pause_cuts += line.find("\"flush_type\":\"vad\"") != std::string::npos;
    finals += line.find("\"flush_type\":\"final\"") != std::string::npos;
  }
  std::cout << "pause cuts " << pause_cuts << ", final chunks " << finals << ", total_chunks " << chunks << "\n";
  EXPECT_GE(pause_cuts, 1u) << "no pause cut: the recorder's gate may leave too little of a pause";
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(chunks, static_cast<int64_t>(pause_cuts + finals));
  // A cut at a pause carries no overlap: the chunks share no audio, so the sentence each
  // of them heard (the model's text, said once in each) is kept whole, never taken for a
  // copy of the one before.
  EXPECT_TRUE(telemetry_lines(run.data, "assembly_event").empty());

  std::string expected;
  for (int64_t i = 0; i < chunks; ++i) expected += letters(kModelText);
  EXPECT_TRUE(eventually([&] { return letters(read_file(run.field)) == expected && !expected.empty(); }, 120s))
      << "the field holds '" << read_file(run.field) << "'\n"
      << read_file(run.log_file);

  const std::vector<HistoryRow> rows = history_rows(run.data);
  ASSERT_FALSE(rows.empty()) << "no history entry";
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(letters(rows[0].text), expected);
  const std::string wav = read_file(run.data / "recordings" / rows[0].file_name);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");

  run.target->stop();
  run.program->stop();
}


// --- a press right after launch ------------------------------------------------------------

constexpr auto kHold = 4000ms;
constexpr double kPreroll = 0.510;

// One held press as it really went (a loaded machine oversleeps): the hold, and when the
// markers after key-down's own were mixed in, from key-down.
struct HeldPress {
  std::chrono::duration<double> hold, plus300, before_up, up;
};

// One held press with its markers: at key-down, 300 ms after, 200 ms before key-up.
HeldPress press_with_markers(XSession& display, LiveMicrophone& microphone) {
  HeldPress press;
  const auto down = std::chrono::steady_clock::now();
  display.key(XK_Control_L, true);
  display.key(XK_space, true);
  microphone.mark(0);
  std::this_thread::sleep_until(down + 300ms);
  press.plus300 = std::chrono::steady_clock::now() - down;
  microphone.mark(1);
  std::this_thread::sleep_until(down + kHold - 200ms);
  press.before_up = std::chrono::steady_clock::now() - down;
  microphone.mark(2);
  std::this_thread::sleep_until(down + kHold);
  press.up = std::chrono::steady_clock::now() - down;
  microphone.mark(3);  // key-up itself: its tone may only begin at the recording's very end
  display.key(XK_space, false);
  display.key(XK_Control_L, false);
  press.hold = std::chrono::steady_clock::now() - down;
  return press;
}

// The recording of the history's `count`-th entry, once there is one.
std::vector<float> recording_of_entry(const DesktopRun& run, size_t count) {
  std::vector<std::string> files;
  eventually(
      [&] {
        files.clear();
        try {
          SQLite::Database db((run.data / "history.db").string(), SQLite::OPEN_READONLY);
          SQLite::Statement q(db, "SELECT file_name FROM transcription_history ORDER BY rowid");
          while (q.executeStep()) files.push_back(q.getColumn(0).getString());
        } catch (const std::exception&) {
          return false;
        }
        return files.size() >= count;
      },
      120s);
  if (files.size() < count || files[count - 1].empty()) return {};
  return wav_samples(read_file(run.data / "recordings" / files[count - 1]));
}

// The recording runs from the pre-roll before key-down to key-up, whole: every marker is
// in it where the sound had it, and its length is the hold plus what came before the press.
void expect_whole(const std::vector<float>& recording, const HeldPress& press, const std::string& log) {
  const std::chrono::duration<double> hold = press.hold;
  ASSERT_FALSE(recording.empty()) << log;
  const double length = static_cast<double>(recording.size()) / LiveMicrophone::kRate;
  const auto down = marker_at(recording, 0), plus300 = marker_at(recording, 1), before_up = marker_at(recording, 2),
             up = marker_at(recording, 3);
  std::cout << "recording " << length << " s for a hold of " << hold.count() << " s; markers at "
            << (down ? *down : -1) << ", " << (plus300 ? *plus300 : -1) << ", " << (before_up ? *before_up : -1)
            << ", key-up " << (up ? *up : -1) << "\n";
  ASSERT_TRUE(down) << "no key-down marker";
  ASSERT_TRUE(plus300) << "no +300 ms marker";
  ASSERT_TRUE(before_up) << "no marker 200 ms before key-up";
  EXPECT_NEAR(*plus300 - *down, press.plus300.count(), 0.03);
  EXPECT_NEAR(*before_up - *down, press.before_up.count(), 0.05);
  // After the last marker: at least the time up to key-up.
  EXPECT_GE(length - *before_up, (press.up - press.before_up).count() - 0.05);
  // Before key-down: the pre-roll at most (less when the stream had opened only just).
  EXPECT_LE(*down, kPreroll + 0.1);
  // Whole: the hold and the moment before it, give or take the last frame and how long
  // the press and the release took to reach the recorder.
  EXPECT_NEAR(length, *down + hold.count(), 0.25);
}

// The key goes down while the launch's standby is still opening the microphone: the
// sound server is held still (as a hung one is) from before the launch until a second
// into the press, so the standby cannot finish within the time the shortcuts wait for
// it; they are registered without it, and the press waits for the stream. Then the sound server restarts (as a user's does): the stream is
// lost and opened again in the background, and a press as soon as it is back is
// recorded whole too.
TEST(LaunchRecordingDesktop, APressWhileTheStandbyOpensRecordsFromThePrerollToKeyUp) {
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare());
  ASSERT_TRUE(run.display.open());
  LiveMicrophone microphone(run.server, endless_speech(run.server));
  const pid_t server_pid = sound_server_pid(run.server);
  ASSERT_GT(server_pid, 0);
  std::this_thread::sleep_for(1s);  // a second of sound before the program exists
  ASSERT_EQ(::kill(server_pid, SIGSTOP), 0);
  run.program.emplace(std::vector<std::string>{QUILLORA_PROGRAM},
                      BackgroundOptions{.set_env = {"QUILLORA_LOG=debug"},
                                        .errors_to = run.field.parent_path() / "program-errors.txt"});
  ASSERT_TRUE(run.program->started());
  const bool listening = eventually(
      [&] { return read_file(run.log_file).find("Shortcuts initialized successfully") != std::string::npos; }, 180s);
  std::thread resume([&] {
    std::this_thread::sleep_for(listening ? 1s : 0s);
    ::kill(server_pid, SIGCONT);
  });
  std::optional<HeldPress> hold;
  if (listening) {
    EXPECT_EQ(read_file(run.log_file).find("microphone standby ready"), std::string::npos);
    hold = press_with_markers(run.display, microphone);
  }
  resume.join();
  ASSERT_TRUE(listening) << read_file(run.log_file);
  const std::string log = read_file(run.log_file);
  // The standby finished only after the press.
  EXPECT_NE(log.find("microphone standby ready"), std::string::npos) << log;
  ASSERT_NO_FATAL_FAILURE(expect_whole(recording_of_entry(run, 1), *hold, read_file(run.log_file)));

  ASSERT_TRUE(run.server.restart());
  ASSERT_TRUE(eventually([&] { return recording_stream_open(run.server); }, 60s)) << read_file(run.log_file);
  const auto second = press_with_markers(run.display, microphone);
  ASSERT_NO_FATAL_FAILURE(expect_whole(recording_of_entry(run, 2), second, read_file(run.log_file)));

  run.program->stop();
}

// --- a press in the program's first second, quiet and loaded ------------------------------

// A CPU load on every core this test may run on (the machine of a user whose session is
// starting), for at most a minute: it ends with the object. Run the test under taskset to
// keep the load on chosen cores.
class CpuLoad {
 public:
  CpuLoad()
      : stress_(std::vector<std::string>{"stress-ng", "--cpu", std::to_string(usable_cores()), "--timeout", "60s",
                                         "--quiet"},
                BackgroundOptions{.search_path = true}) {}
  bool started() const { return stress_.started(); }

 private:
  static int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
  }
  BackgroundProgram stress_;
};

// The launch-time cases: when the press comes, counted from the program's start (before
// it can listen for the shortcut, too), whether the machine is busy meanwhile, whether
// the program starts hidden, which shortcut backend the settings choose, and how long
// the key is held.
struct EarlyPress {
  std::chrono::milliseconds after_launch;
  bool loaded;
  bool hidden;
  bool native = false;  // the keyboard hook rather than the framework's grab
  std::chrono::milliseconds hold = std::chrono::milliseconds(2500);
};

void PrintTo(const EarlyPress& c, std::ostream* out) {
  *out << c.after_launch.count() << " ms after launch, " << (c.loaded ? "loaded" : "quiet")
       << (c.hidden ? ", started hidden" : "") << (c.native ? ", keyboard hook" : "") << ", held "
       << c.hold.count() << " ms";
}

std::string early_press_name(const testing::TestParamInfo<EarlyPress>& info) {
  return std::string(info.param.hidden ? "Hidden" : "Shown") + std::to_string(info.param.after_launch.count()) + "ms" +
         (info.param.loaded ? "Loaded" : "Quiet") + (info.param.native ? "Native" : "") +
         (info.param.hold != std::chrono::milliseconds(2500) ? "Held" + std::to_string(info.param.hold.count()) + "ms"
                                                              : "");
}

// A press with its markers: at key-down, `second` after, `before_up` before key-up. The
// times are those the markers really went in at (a loaded machine oversleeps), from
// key-down's marker. The key events' own moments (the program's press and release) lie
// between when they were sent and when that returned: `sending_down` before key-down's
// marker, key-up from `sending_up` to `up`.
struct MarkedPress {
  std::chrono::duration<double> sending_down, second, before_up, sending_up, up;
};

MarkedPress marked_press(XSession& display, LiveMicrophone& microphone, std::chrono::milliseconds hold,
                         std::chrono::milliseconds second, std::chrono::milliseconds before_up) {
  MarkedPress press;
  const auto sending = std::chrono::steady_clock::now();
  display.key(XK_Control_L, true);
  display.key(XK_space, true);
  const auto down = microphone.mark(0);
  press.sending_down = down - sending;
  std::this_thread::sleep_until(down + second);
  press.second = microphone.mark(1) - down;
  std::this_thread::sleep_until(down + hold - before_up);
  press.before_up = microphone.mark(2) - down;
  std::this_thread::sleep_until(down + hold);
  press.sending_up = std::chrono::steady_clock::now() - down;
  display.key(XK_space, false);
  display.key(XK_Control_L, false);
  press.up = std::chrono::steady_clock::now() - down;
  return press;
}

class LaunchRecordingTimes : public testing::TestWithParam<EarlyPress> {};

// The program's line on when it began to watch the keys, followed by the milliseconds.
constexpr std::string_view kWatchedFrom = "[startup] the keys are watched from ";

// Ctrl+Space pressed a set time after the program's process started, counted from its
// start, on a never-silent microphone with markers at key-down, 60 ms after and 60 ms
// before key-up, on a quiet machine or one with every core busy from before the launch.
// A press the program takes is recorded whole: every marker where the sound had it, the
// recording from its pre-roll to key-up (within 40 ms), the pre-roll never more than
// 510 ms. The shortcut exists only once the microphone can record it: a key held from
// before then is taken when the program first sees it held (its repeat) and recorded from
// there to key-up, never shown as recording while nothing is heard; a press the program
// never took leaves no pill and no history entry.
TEST_P(LaunchRecordingTimes, APressSoonAfterLaunchIsRecordedWholeOrNotTakenAtAll) {
  const EarlyPress c = GetParam();
  const auto hold = c.hold;
  const auto marker_gap = std::min(60ms, c.hold / 2);
  DesktopRun run;
  ASSERT_NO_FATAL_FAILURE(run.prepare(c.native ? R"("keyboard_implementation": "native_keyboard",)" : ""));
  ASSERT_TRUE(run.display.open());
  LiveMicrophone microphone(run.server, endless_speech(run.server));
  std::this_thread::sleep_for(1s);
  std::optional<CpuLoad> load;
  if (c.loaded) {
    load.emplace();
    ASSERT_TRUE(load->started());
    std::this_thread::sleep_for(500ms);  // the load runs on every core before the launch
  }
  std::vector<std::string> argv{QUILLORA_PROGRAM};
  if (c.hidden) argv.push_back("--start-hidden");
  const auto launched = std::chrono::steady_clock::now();
  run.program.emplace(argv, BackgroundOptions{.set_env = {"QUILLORA_LOG=debug"},
                                              .errors_to = run.field.parent_path() / "program-errors.txt"});
  ASSERT_TRUE(run.program->started());
  std::this_thread::sleep_until(launched + c.after_launch);
  const auto pressed_after = std::chrono::steady_clock::now() - launched;
  // Whether the shortcut certainly existed at the press: its registration is logged
  // right after it is made.
  const bool armed_before = read_file(run.log_file).find("Shortcuts initialized successfully") != std::string::npos;
  const auto press = marked_press(run.display, microphone, hold, marker_gap, marker_gap);
  const bool armed = eventually(
      [&] { return read_file(run.log_file).find("Shortcuts initialized successfully") != std::string::npos; }, 180s);
  ASSERT_TRUE(armed) << read_file(run.log_file);
  std::this_thread::sleep_for(2s);  // a press the program took is recording by now
  const bool taken = read_file(run.log_file).find("Cmd::Start replaying prebuffer") != std::string::npos;
  const auto recording = taken ? recording_of_entry(run, 1) : std::vector<float>{};
  load.reset();
  const std::string log = read_file(run.log_file);
  const double at = std::chrono::duration<double>(pressed_after).count();
  const char* how = c.loaded ? "loaded" : "quiet";
  // From when the program watched the keys (before its shortcuts exist): a press after
  // that which the shortcut never took is told.
  std::optional<double> watched_from;
  if (const size_t said = log.find(kWatchedFrom); said != std::string::npos)
    watched_from = std::strtod(log.c_str() + said + kWatchedFrom.size(), nullptr) / 1000.0;
  const bool told = log.find("was pressed before Quillora was ready") != std::string::npos;
  if (!taken) {
    std::printf("[ launch table ] %s %.3f s %s: before the shortcut existed; not taken; keys watched from %.3f s; %s\n",
                c.hidden ? "hidden" : "shown", at, how, watched_from.value_or(-1.0), told ? "told" : "not told");
    EXPECT_FALSE(armed_before) << "a press after the shortcut's registration was not taken\n" << log;
    if (watched_from && *watched_from < at) {
      EXPECT_TRUE(told) << "a press the program saw was lost without a word\n" << log;
    }
    EXPECT_FALSE(run.display.viewable("Recording"));
    // No entry: a press taken would have been recording for 2 s by now (the wait for an
    // entry's first row is the reader's only time limit).
    EXPECT_TRUE(history_rows(run.data, 2s).empty());
    run.program->stop();
    return;
  }
  ASSERT_FALSE(recording.empty()) << log;
  const double length = static_cast<double>(recording.size()) / LiveMicrophone::kRate;
  const auto down = marker_at(recording, 0), second = marker_at(recording, 1), before_up = marker_at(recording, 2);
  std::printf("[ launch table ] %s %.3f s %s: markers %s %s %s; pre-roll %.3f s; length %.3f s for a hold of %.3f s; "
              "keys watched from %.3f s; %s\n",
              c.hidden ? "hidden" : "shown", at, how, down ? "down" : "-", second ? "+60ms" : "-",
              before_up ? "up-60ms" : "-", down ? *down : -1.0, length, press.up.count(), watched_from.value_or(-1.0),
              armed_before ? "armed before the press" : "held from before the shortcut existed");
  // The recording ends at the release as the stream heard it: a marker that went in only
  // just before key-up (this thread overslept on a busy machine) has too little of its
  // tone in there to be found.
  const bool before_up_in_time = press.sending_up - press.before_up >= marker_gap;
  if (before_up_in_time) {
    ASSERT_TRUE(before_up) << "no marker before key-up\n" << log;
  }
  constexpr double kTolerance = 0.04;
  if (!armed_before && !down) {
    // The key went down before the shortcut existed: the program took the press when it
    // first saw it held (the key's repeat), and records from then on with its pre-roll.
    // What went before lies before anything could hear it; what the recording holds runs
    // on to key-up.
    if (before_up) {
      EXPECT_NEAR(length - *before_up, (press.up - press.before_up).count(), kTolerance + 0.02) << log;
    }
    run.program->stop();
    return;
  }
  ASSERT_TRUE(down) << "no key-down marker\n" << log;
  ASSERT_TRUE(second) << "no marker 60 ms after key-down\n" << log;
  // The pre-roll before the press (the press came at most `sending_down` before the
  // marker): the whole 510 ms unless the stream had opened only just before the press.
  EXPECT_LE(*down, kPreroll + press.sending_down.count() + kTolerance) << log;
  EXPECT_NEAR(*second - *down, press.second.count(), kTolerance);
  if (before_up) {
    EXPECT_NEAR(*before_up - *down, press.before_up.count(), kTolerance);
  }
  // Whole from its first sample to the release: the pre-roll kept and the hold.
  EXPECT_GE(length, *down + press.sending_up.count() - kTolerance) << log;
  EXPECT_LE(length, *down + press.up.count() + kTolerance) << log;
  run.program->stop();
}

INSTANTIATE_TEST_SUITE_P(
    LaunchRecordingDesktop, LaunchRecordingTimes,
    testing::Values(EarlyPress{100ms, false, false}, EarlyPress{300ms, false, false}, EarlyPress{500ms, false, false},
                    EarlyPress{1000ms, false, false}, EarlyPress{100ms, true, false}, EarlyPress{300ms, true, false},
                    EarlyPress{500ms, true, false}, EarlyPress{1000ms, true, false}, EarlyPress{2000ms, true, false},
                    EarlyPress{500ms, false, true}, EarlyPress{500ms, true, true}),
    early_press_name);
// The same with the keyboard hook chosen: a key held from before its registration, and a
// tap let go before it.
INSTANTIATE_TEST_SUITE_P(LaunchRecordingNativeDesktop, LaunchRecordingTimes,
                         testing::Values(EarlyPress{300ms, false, false, true}, EarlyPress{300ms, true, false, true},
                                         EarlyPress{300ms, false, false, true, 120ms}),
                         early_press_name);
}  // namespace
}  // namespace quillora
