/*
 * Checks how text gets into the window in front: the key sequences, the choice between keys,
 * typing and clipboard, and the return of the user's clipboard. Tests set up a Fixture, call
 * paste(), and read the steps the fake simulator recorded and the contents of the fake clipboard.
 * A restore runs on the manual clock and waits for the target to read the text, so tests call
 * external_read() to play the target and advance() to let time pass. Terminals, failures and two
 * pastes in a row have their own rules and their own tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/log.h"
#include "insertion/app_context_detection.h"
#include "insertion/key_sequences.h"
#include "insertion/paste.h"
#include "insertion_fixture.h"
#include "platform/own_input.h"
#include "test_support/event_recorder.h"
#include "test_support/log_capture.h"

namespace quillora::insertion {
namespace {

using settings::ClipboardHandling;
using settings::PasteMethod;
using namespace std::chrono_literals;
using testing::Fixture;

// One key sequence with its full list of steps. The entries of errors and done_when_failing belong
// to the step with the same index.
struct SequenceCase {
  std::string name;
  std::function<Status(platform::InputSimulator&)> send;
  std::vector<std::string> steps;
  std::vector<std::string> errors;  // by failing step
  // What the simulator has done when step i fails: the steps before it plus the releases.
  std::vector<std::vector<std::string>> done_when_failing;
};

// Fails one step at a time and checks that no key stays held, since a modifier left down would
// change whatever the user types next. For Ctrl+Shift+V, a failed press of Shift releases Control
// alone; a failed click releases Shift and then Control; a failed release of Shift still goes on
// to release Control. The failed step itself is not recorded.
TEST(KeySequences, EachStepFailingReleasesWhatWasPressed) {
  Sleep no_sleep = [](std::chrono::milliseconds) {};
  const SequenceCase cases[] = {
      {"ctrl_v", [&](auto& s) { return send_ctrl_v(s, no_sleep); },
       {"press Control", "click vk 0x56", "release Control"},
       {"Failed to press modifier key: step failed", "Failed to click V key: step failed",
        "Failed to release modifier key: step failed"},
       {{}, {"press Control", "release Control"}, {"press Control", "click vk 0x56"}}},
      {"shift_insert", [&](auto& s) { return send_shift_insert(s, no_sleep); },
       {"press Shift", "click vk 0x2D", "release Shift"},
       {"Failed to press Shift key: step failed", "Failed to click Insert key: step failed",
        "Failed to release Shift key: step failed"},
       {{}, {"press Shift", "release Shift"}, {"press Shift", "click vk 0x2D"}}},
      {"ctrl_shift_v", [&](auto& s) { return send_ctrl_shift_v(s, no_sleep); },
       {"press Control", "press Shift", "click vk 0x56", "release Shift", "release Control"},
       {"Failed to press modifier key: step failed", "Failed to press Shift key: step failed",
        "Failed to click V key: step failed", "Failed to release Shift key: step failed",
        "Failed to release modifier key: step failed"},
       {{},
        {"press Control", "release Control"},
        {"press Control", "press Shift", "release Shift", "release Control"},
        {"press Control", "press Shift", "click vk 0x56", "release Control"},
        {"press Control", "press Shift", "click vk 0x56", "release Shift"}}},
      {"cmd_enter", [](auto& s) { return send_submit(s, settings::AutoSubmitKey::CmdEnter); },
       {"press Meta", "press Return", "release Return", "release Meta"},
       {"Failed to press Meta/Cmd key: step failed", "Failed to press Return key: step failed",
        "Failed to release Return key: step failed", "Failed to release Meta/Cmd key: step failed"},
       {{}, {"press Meta", "release Meta"}, {"press Meta", "press Return", "release Meta"},
        {"press Meta", "press Return", "release Return"}}},
      {"copy", [&](auto& s) { return send_copy_shortcut(s, no_sleep); },
       {"press Control", "click vk 0x43", "release Control"},
       {"Failed to press Control: step failed", "Failed to click C key: step failed",
        "Failed to release Control: step failed"},
       {{}, {"press Control", "release Control"}, {"press Control", "click vk 0x43"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::FakeInputSimulator ok_sim;
    ASSERT_TRUE(c.send(ok_sim));
    EXPECT_EQ(ok_sim.steps, c.steps);
    // A fresh simulator for each failing step, so the steps recorded belong to that failure alone.
    for (size_t i = 0; i < c.errors.size(); ++i) {
      SCOPED_TRACE(i);
      platform::fake::FakeInputSimulator sim;
      sim.fail_at = i;
      auto result = c.send(sim);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.errors[i]);
      EXPECT_EQ(sim.steps, c.done_when_failing[i]);
    }
  }
}

TEST(KeySequences, MarkTheirInputAsOwn) {
  platform::fake::FakeInputSimulator sim;
  bool seen_in_flight = false;
  // The pause lies inside the sequence, so this samples the flag while the keys are being sent.
  // Checking after send_ctrl_v returned would say nothing about that time.
  Sleep sleep = [&](std::chrono::milliseconds) { seen_in_flight = platform::own_input_in_flight(); };
  ASSERT_TRUE(send_ctrl_v(sim, sleep));
  EXPECT_TRUE(seen_in_flight);
}

// One paste looked at twice: the clipboard and its HTML right after the paste, then the clipboard
// once a restore has had time to run.
struct PasteCase {
  PasteMethod method;
  ClipboardHandling handling;
  context::AppContextCategory category;
  std::vector<std::string> steps;
  std::string clipboard_after_paste;
  std::string html;
  std::string clipboard_after_restore;
};

TEST(Paste, MethodByHandlingByCategory) {
  using C = context::AppContextCategory;
  const std::string text = "a & b\nc<d>.";
  // What the rows show for "a & b\nc<d>.": an ordinary window gets a capital first letter; a code
  // window keeps the small letter and loses the final full stop; an email window gets the ordinary
  // text and also HTML, with the special characters escaped and the line break as <br>. Direct
  // typing leaves the clipboard alone unless the setting asks for a copy, and None sends no keys
  // but leaves the unchanged text on the clipboard.
  const PasteCase cases[] = {
      {PasteMethod::CtrlV, ClipboardHandling::DontModify, C::unknown,
       {"press Control", "click vk 0x56", "release Control"}, "A & b\nc<d>.", "", "previous"},
      {PasteMethod::CtrlV, ClipboardHandling::DontModify, C::email,
       {"press Control", "click vk 0x56", "release Control"}, "A & b\nc<d>.",
       "<span>A &amp; b<br>c&lt;d&gt;.</span>", "previous"},
      {PasteMethod::CtrlV, ClipboardHandling::DontModify, C::code,
       {"press Control", "click vk 0x56", "release Control"}, "a & b\nc<d>", "", "previous"},
      {PasteMethod::CtrlV, ClipboardHandling::CopyToClipboard, C::unknown,
       {"press Control", "click vk 0x56", "release Control"}, "A & b\nc<d>.", "", "A & b\nc<d>."},
      {PasteMethod::ShiftInsert, ClipboardHandling::DontModify, C::email,
       {"press Shift", "click vk 0x2D", "release Shift"}, "A & b\nc<d>.", "<span>A &amp; b<br>c&lt;d&gt;.</span>",
       "previous"},
      // Never adjusted, never HTML.
      {PasteMethod::CtrlShiftV, ClipboardHandling::DontModify, C::email,
       {"press Control", "press Shift", "click vk 0x56", "release Shift", "release Control"}, text, "", "previous"},
      {PasteMethod::Direct, ClipboardHandling::DontModify, C::code, {"type a & b\nc<d>"}, "previous", "",
       "previous"},
      {PasteMethod::Direct, ClipboardHandling::CopyToClipboard, C::unknown, {"type A & b\nc<d>."}, "A & b\nc<d>.",
       "", "A & b\nc<d>."},
      {PasteMethod::None, ClipboardHandling::DontModify, C::code, {}, text, "", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(paste_method_log_name(c.method)) + " " + std::to_string(static_cast<int>(c.handling)) +
                 " " + std::string(context::category_name(c.category)));
    Fixture f;
    f.set([&](auto& s) {
      s.paste_method = c.method;
      s.clipboard_handling = c.handling;
    });
    // The fixture has no window in front, so the category comes from this last recorded context.
    f.contexts->push_recent({"app", std::nullopt, c.category, std::nullopt, 1});
    f.caret->before = "";
    f.clipboard->external_write("previous");
    ASSERT_TRUE(paste(text, f.services));
    EXPECT_EQ(f.sim->steps, c.steps);
    EXPECT_EQ(*f.clipboard->read_text(), c.clipboard_after_paste);
    EXPECT_EQ(f.clipboard->html(), c.html);
    // Plays the target reading the text. Without it, the restore would go on waiting for that read
    // when the clock moves.
    f.clipboard->external_read();
    f.scheduler->advance(1000ms);
    EXPECT_EQ(*f.clipboard->read_text(), c.clipboard_after_restore);
  }
}

TEST(Paste, RestoreTimingAndGuards) {
  // Delay: never under 150 ms, else paste_delay_ms.
  for (auto [delay, restore] : {std::pair{0, 150}, std::pair{500, 500}}) {
    Fixture f;
    // The setting is used unchanged for the pause recorded first, but the restore has a floor: 0
    // gives a pause of 0 and a restore at 150 ms, while 500 gives 500 for both.
    f.set([&](auto& s) { s.paste_delay_ms = static_cast<uint64_t>(delay); });
    f.clipboard->external_write("previous");
    ASSERT_TRUE(paste("hello", f.services));
    EXPECT_EQ(f.sleeps.front(), std::chrono::milliseconds(delay));
    f.clipboard->external_read();
    // Stops one millisecond short, so that the next step pins the restore to its exact time.
    f.scheduler->advance(std::chrono::milliseconds(restore - 1));
    EXPECT_EQ(*f.clipboard->read_text(), "Hello");
    f.scheduler->advance(1ms);
    EXPECT_EQ(*f.clipboard->read_text(), "previous");
  }
  {
    // The user copied something meanwhile: theirs stays.
    Fixture f;
    f.clipboard->external_write("previous");
    ASSERT_TRUE(paste("hello", f.services));
    f.clipboard->external_write("user's new copy");
    f.scheduler->advance(1000ms);
    EXPECT_EQ(*f.clipboard->read_text(), "user's new copy");
  }
  {
    // Not read yet: the restore waits for the target, then gives up waiting.
    Fixture f;
    f.clipboard->external_write("previous");
    ASSERT_TRUE(paste("hello", f.services));
    // Well past the 150 ms at which the restore was first due. It must still be looking for the
    // read, and find it within 50 ms once it has happened.
    f.scheduler->advance(400ms);
    EXPECT_EQ(*f.clipboard->read_text(), "Hello");
    f.clipboard->external_read();
    f.scheduler->advance(50ms);
    EXPECT_EQ(*f.clipboard->read_text(), "previous");
    Fixture g;
    g.clipboard->external_write("previous");
    ASSERT_TRUE(paste("hello", g.services));
    // Nobody reads the text here. The wait for a read has an end, so a target that never takes the
    // text cannot keep the user's clipboard away for good.
    g.scheduler->advance(150ms + kRestoreReadWait);
    EXPECT_EQ(*g.clipboard->read_text(), "previous");
  }
  {
    // An empty clipboard: nothing to put back.
    Fixture f;
    // Nothing was put on the clipboard beforehand. Our text stays there, and no restore may be
    // left waiting in the scheduler.
    ASSERT_TRUE(paste("hello", f.services));
    f.clipboard->external_read();
    f.scheduler->advance(1000ms);
    EXPECT_EQ(*f.clipboard->read_text(), "Hello");
    EXPECT_EQ(f.scheduler->pending(), 0u);
  }
}

TEST(Paste, EveryFormatOfTheUsersClipboardComesBack) {
  using framework::ClipboardContents;
  // The first set has an image and no text, so a restore that dealt in text alone would lose it.
  // The explicit length keeps the zero byte that a plain string literal would be cut at.
  const ClipboardContents sets[] = {
      {"", {{"image/png", "image/png", 8, std::string("\x89PNG\0\x01", 6)}}, false},
      {"bold", {{"text/html", "text/html", 8, "<b>bold</b>"}, {"UTF8_STRING", "UTF8_STRING", 8, "bold"}}, false},
  };
  for (const auto& theirs : sets) {
    SCOPED_TRACE(theirs.formats.front().target);
    Fixture f;
    f.clipboard->external_write_all(theirs);
    ASSERT_TRUE(paste("one", f.services));
    EXPECT_EQ(*f.clipboard->read_text(), "One");
    // A second paste before the restore keeps the user's clipboard, not our first text.
    f.clipboard->external_read();
    // The clipboard now holds "One", which is ours. The second paste must carry on with what the
    // first one saved, or "One" would be put back as if it were the user's.
    ASSERT_TRUE(paste("two", f.services));
    f.clipboard->external_read();
    f.scheduler->advance(1000ms);
    // Compares the whole contents, so each target, its format and its bytes must match, along with
    // the text.
    EXPECT_EQ(*f.clipboard->read_all(), theirs);
  }
}

// What the owner never gave while the paste saved its clipboard is said to be lost and
// is never put back; what it gave comes back. A clipboard that cannot be read at all is
// said to be lost too.
TEST(Paste, WhatTheOwnerNeverGaveIsToldAsLostAndWhatItGaveComesBack) {
  using framework::ClipboardContents;
  // Shared by both blocks below, which is why it is cleared between them: each block expects
  // exactly one warning of its own.
  test_support::LogCapture capture;
  {
    Fixture f;
    f.clipboard->external_write_all(
        {"old", {{"UTF8_STRING", "UTF8_STRING", 8, "old"}, {"text/html", "text/html", 8, "<b>old</b>"}}, false});
    // The owner still offers its HTML but does not deliver it when the paste saves the clipboard.
    f.clipboard->lost_on_read = {"text/html"};
    ASSERT_TRUE(paste("one", f.services));
    f.clipboard->external_read();
    f.scheduler->advance(1000ms);
    // The fake would also hold back the HTML from the test's own read below, and so hide whether
    // it had been put back.
    f.clipboard->lost_on_read.clear();
    EXPECT_EQ(*f.clipboard->read_all(), (ClipboardContents{"old", {{"UTF8_STRING", "UTF8_STRING", 8, "old"}}, false}));
    const auto warnings = capture.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("lost, and not put back: text/html"), std::string::npos) << warnings[0];
  }
  capture.clear();
  {
    Fixture f;
    f.clipboard->external_write("old");
    // The user's clipboard cannot be saved, but that does not stop the paste: the loss is logged
    // and the text still goes in.
    f.clipboard->fail_reads = true;
    ASSERT_TRUE(paste("one", f.services));
    const auto warnings = capture.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("could not be read (clipboard read failed); it is not put back"), std::string::npos)
        << warnings[0];
  }
}

// What of the user's clipboard cannot come back is told beside the paste, which still goes
// in: once per clipboard read, never when the setting leaves our text there on purpose.
TEST(Paste, FormatsOfTheUsersClipboardThatCannotComeBackAreTold) {
  using framework::ClipboardContents;
  const ClipboardContents theirs{"old",
                                 {{"UTF8_STRING", "UTF8_STRING", 8, "old"},
                                  {"text/html", "text/html", 8, "<b>old</b>"},
                                  {"image/png", "image/png", 8, std::string("\x89PNG", 4)}},
                                 false};
  // What the fake owner fails to give, whether the put back fails, and the messages the user
  // should then get, in order.
  struct Case {
    const char* what;
    std::vector<std::string> lost;
    ClipboardHandling handling;
    bool put_back_fails;
    std::vector<std::string> told;
  };
  // The third row loses the image yet tells nothing: with CopyToClipboard our text is meant to
  // stay, so the user's clipboard was not going to come back anyway. When the put back fails, the
  // message names all three formats, since none of them returned.
  const Case cases[] = {
      {"every format saved and put back", {}, ClipboardHandling::DontModify, false, {}},
      {"the owner hung on its HTML and image",
       {"text/html", "image/png"},
       ClipboardHandling::DontModify,
       false,
       {"Pasted; the clipboard's owner did not give, and cannot get back: text/html, image/png"}},
      {"the setting leaves our text there", {"image/png"}, ClipboardHandling::CopyToClipboard, false, {}},
      {"the put back fails",
       {},
       ClipboardHandling::DontModify,
       true,
       {"Pasted; the clipboard could not be put back: UTF8_STRING, text/html, image/png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    auto events = std::make_shared<test_support::EventRecorder>();
    f.services.observability.events = events;
    f.set([&](auto& s) { s.clipboard_handling = c.handling; });
    f.clipboard->external_write_all(theirs);
    f.clipboard->lost_on_read = c.lost;
    ASSERT_TRUE(paste("one", f.services));
    // A second paste before the restore keeps what the first saved: nothing told again.
    ASSERT_TRUE(paste("two", f.services));
    f.clipboard->external_read();
    // Set after both pastes, because a paste has to write the clipboard itself. Failing writes any
    // earlier would stop the paste instead of the put back.
    f.clipboard->fail_writes = c.put_back_fails;
    f.scheduler->advance(1000ms);
    std::vector<std::string> told;
    for (const auto& payload : events->payloads("runtime-error")) {
      // The notice travels as a "runtime-error" with its own code, apart from the lifecycle
      // events, because the dictation itself succeeded.
      EXPECT_EQ(payload["code"], std::string(kClipboardFormatsLost));
      EXPECT_EQ(payload["stage"], "paste");
      told.push_back(payload["message"].get<std::string>());
    }
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(events->payloads("transcription-lifecycle").empty()) << "the notice ends no dictation";
  }
}

// A terminal may not take the clipboard keys of ordinary windows. Depending on which one is
// recognised, Ctrl+V and Shift+Insert are replaced by Ctrl+Shift+V, or the text is typed and no
// clipboard is involved. None and Direct are left as chosen.
TEST(Paste, TerminalsPasteWithTheirOwnKeyOrGetTheTextTyped) {
  const std::vector<std::string> ctrl_v{"press Control", "click vk 0x56", "release Control"};
  const std::vector<std::string> ctrl_shift_v{"press Control", "press Shift", "click vk 0x56", "release Shift",
                                              "release Control"};
  // Expected exactly as dictated: a terminal command gets no capital letter, although the
  // fixture's empty field would call for one.
  const std::vector<std::string> typed{"type ls -la"};
  struct Case {
    std::string process;
    bool in_front;  // read from the window in front now, else from the dictation's context
    PasteMethod method;
    std::vector<std::string> steps;
    std::optional<std::string> window_class = std::nullopt;
    std::optional<std::string> script = std::nullopt;
  };
  // The executable name alone decides the first rows. "python3.11" is recognised by its script,
  // with or without a window class; "myterm" by the class XTerm, so it is typed into; "newterm" by
  // its class, so it gets Ctrl+Shift+V. "code" and "mousepad" are no terminals and keep Ctrl+V.
  const Case cases[] = {
      {"xterm", true, PasteMethod::CtrlV, typed},
      {"xterm", true, PasteMethod::ShiftInsert, typed},
      {"xterm", true, PasteMethod::CtrlShiftV, typed},
      {"urxvt", false, PasteMethod::CtrlV, typed},
      {"st", true, PasteMethod::CtrlV, ctrl_shift_v},
      {"konsole", true, PasteMethod::ShiftInsert, ctrl_shift_v},
      {"gnome-terminal-server", false, PasteMethod::CtrlV, ctrl_shift_v},
      {"code", true, PasteMethod::CtrlV, ctrl_v},
      // What the user chose apart from the clipboard keys stays as it is.
      {"xterm", true, PasteMethod::None, {}},
      {"kitty", true, PasteMethod::Direct, typed},
      // Known by the script its interpreter runs, or by the class of its window.
      {"python3.11", true, PasteMethod::CtrlV, ctrl_shift_v, "Terminator", "terminator"},
      {"python3.11", true, PasteMethod::CtrlV, ctrl_shift_v, std::nullopt, "terminator"},
      {"myterm", true, PasteMethod::CtrlV, typed, "XTerm"},
      {"newterm", true, PasteMethod::ShiftInsert, ctrl_shift_v, "NewTerm"},
      {"mousepad", true, PasteMethod::CtrlV, ctrl_v, "Mousepad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process + " " + std::string(paste_method_log_name(c.method)));
    Fixture f;
    f.set([&](auto& s) { s.paste_method = c.method; });
    // The dictation's context as detection gave it when it started.
    if (c.in_front) {
      f.foreground->reading = {true, "a window", c.process, 4242, c.process, c.window_class, c.script};
      f.contexts->push_recent(detect_app_context(*f.foreground));
    } else {
      // There is no window in front in this branch, so the process name in the recorded context is
      // the one thing that can identify the terminal.
      f.contexts->push_recent({c.process, std::nullopt, category_for_process(c.process), std::nullopt, 1});
    }
    f.foreground->window_id = 0x3a00007;
    f.clipboard->external_write("previous");
    ASSERT_TRUE(paste("ls -la", f.services));
    EXPECT_EQ(f.sim->steps, c.steps);
    // Typed text leaves the user's clipboard alone; pasted text waits for the read of the
    // program whose window the keys went to.
    if (c.steps == typed) {
      // writes() does not count the "previous" put there by external_write, so zero means that the
      // paste never touched the clipboard.
      EXPECT_EQ(f.clipboard->writes(), 0);
    } else if (!c.steps.empty()) {
      EXPECT_EQ(f.clipboard->target_window(), std::optional<uint64_t>(0x3a00007));
    }
  }
}

// A terminal the table does not name (known by its pseudo-terminal) gets Ctrl+Shift+V
// whatever the method for ordinary windows; the paste counts only once the terminal read
// the text. One that did not leaves it on the clipboard and says so, with no submit key.
TEST(Paste, AnUnlistedTerminalCountsAsPastedOnlyOnceItReadTheText) {
  const std::vector<std::string> ctrl_shift_v{"press Control", "press Shift", "click vk 0x56", "release Shift",
                                              "release Control"};
  // The submit key follows the complete paste sequence, after its modifiers have been released.
  std::vector<std::string> submitted = ctrl_shift_v;
  submitted.insert(submitted.end(), {"press Return", "release Return"});
  struct Case {
    std::string name;
    PasteMethod method;
    bool takes_keys;
    bool auto_submit;
    std::vector<std::string> steps;
    ClipboardHandling handling = ClipboardHandling::DontModify;
  };
  // In the third row a submit key is wanted but not expected among the steps: Return after text
  // that never arrived would submit whatever was in the terminal before.
  const Case cases[] = {
      {"reads the text", PasteMethod::CtrlV, true, false, ctrl_shift_v},
      {"reads it, then the submit key", PasteMethod::ShiftInsert, true, true, submitted},
      {"never reads it", PasteMethod::CtrlV, false, true, ctrl_shift_v},
      {"never reads it, Ctrl+Shift+V chosen", PasteMethod::CtrlShiftV, false, false, ctrl_shift_v},
      {"never reads it, the text to stay on the clipboard", PasteMethod::CtrlV, false, false, ctrl_shift_v,
       ClipboardHandling::CopyToClipboard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.set_paste(c.method, c.auto_submit, [&](auto& s) {
      s.append_trailing_space = false;
      s.clipboard_handling = c.handling;
    });
    // "sakura" is not known by its name or class; the last value marks it as a terminal.
    f.foreground->reading = {true, "me@host: ~", "sakura", 4242, "sakura", "Sakura", std::nullopt, true};
    f.foreground->window_id = 0x3a00007;
    f.contexts->push_recent(detect_app_context(*f.foreground));
    f.clipboard->external_write("previous");
    // Decides whether the fake terminal reads the clipboard while the paste waits for it.
    f.clipboard->target_takes_keys = c.takes_keys;
    auto pasted = paste("ls -la", f.services);
    EXPECT_EQ(f.sim->steps, c.steps);
    // The wait takes place in all five rows, also when Ctrl+Shift+V was the user's own choice.
    EXPECT_EQ(f.clipboard->waited(), std::optional(kUnlistedTerminalReadWait));
    // Gives a restore that is still pending its time before the clipboard is checked.
    f.scheduler->advance(10s);
    if (c.takes_keys) {
      EXPECT_TRUE(pasted);
      EXPECT_EQ(*f.clipboard->read_text(), "previous");
    } else if (c.handling == ClipboardHandling::DontModify) {
      // The user's clipboard is theirs to keep: it is back, and the text is not said to be
      // on it.
      ASSERT_FALSE(pasted);
      // The error code is how a caller learns whether the text can still be pasted by hand. Here
      // it must differ, because the user's own clipboard is back.
      EXPECT_NE(pasted.error().code, kTextLeftOnClipboard);
      EXPECT_EQ(pasted.error().message, "the terminal did not take Ctrl+Shift+V");
      EXPECT_EQ(*f.clipboard->read_text(), "previous");
    } else {
      ASSERT_FALSE(pasted);
      EXPECT_EQ(pasted.error().code, kTextLeftOnClipboard);
      EXPECT_EQ(pasted.error().message, "the terminal did not take Ctrl+Shift+V; the text was left on the clipboard");
      EXPECT_EQ(*f.clipboard->read_text(), "ls -la");
    }
  }
  {
    // The main loop run while the paste waits starts the next dictation's paste: it fails
    // at once instead of waiting for the lock the first one holds, which goes on.
    Fixture f;
    f.foreground->reading = {true, "me@host: ~", "sakura", 4242, "sakura", "Sakura", std::nullopt, true};
    f.clipboard->external_write("previous");
    std::optional<Status> nested;
    // Runs on the same thread, inside the first paste's wait. Blocking on the lock here would
    // hang, because the first paste could never go on to release it.
    f.clipboard->while_waiting = [&] { nested = paste("pwd", f.services); };
    EXPECT_TRUE(paste("ls -la", f.services));
    ASSERT_TRUE(nested.has_value());
    ASSERT_FALSE(*nested);
    EXPECT_EQ(nested->error().message, "another paste is still in progress; the text was not pasted");
    // Removed so that the next paste does not start another one inside itself. That paste then
    // shows that the lock was released.
    f.clipboard->while_waiting = nullptr;
    EXPECT_TRUE(paste("pwd", f.services)) << "the next paste after it";
  }
  // The table's terminals take their keys: no wait.
  Fixture f;
  // The same reading as for the unlisted terminal apart from its names, so recognising "kitty" is
  // what saves the wait.
  f.foreground->reading = {true, "me@host: ~", "kitty", 4242, "kitty", "kitty", std::nullopt, true};
  f.clipboard->external_write("previous");
  ASSERT_TRUE(paste("ls -la", f.services));
  EXPECT_EQ(f.clipboard->waited(), std::nullopt);
}

TEST(Paste, NeverIntoOneOfOurOwnWindows) {
  Fixture f;
  // The window is ours because its process id is that of the running test.
  f.foreground->reading = {.has_window = true, .title = "Quillora", .executable_name = "quillora",
                           .process_id = static_cast<uint32_t>(getpid())};
  f.clipboard->external_write("previous");
  auto pasted = paste("hello", f.services);
  ASSERT_FALSE(pasted);
  EXPECT_NE(pasted.error().message.find("not pasted"), std::string::npos);
  EXPECT_TRUE(f.sim->steps.empty());
  // The refusal comes before the clipboard is written, so there is nothing to put back.
  EXPECT_EQ(*f.clipboard->read_text(), "previous");
}

TEST(Paste, SecondPasteDuringPendingRestoreKeepsTheUsersText) {
  Fixture f;
  f.clipboard->external_write("previous");
  ASSERT_TRUE(paste("one", f.services));
  f.clipboard->external_read();
  // 50 ms is less than the shortest restore delay of 150 ms, so the second paste starts while the
  // first restore is still pending. Just one restore may take effect in the end, and it must bring
  // back "previous", not "One".
  f.scheduler->advance(50ms);
  ASSERT_TRUE(paste("two", f.services));
  f.clipboard->external_read();
  f.scheduler->advance(1000ms);
  EXPECT_EQ(*f.clipboard->read_text(), "previous");
}

TEST(Paste, Failures) {
  {
    Fixture f;
    // Missing input state is reported as an error and not dereferenced.
    f.services.input = nullptr;
    auto r = paste("x", f.services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "InputSimulation state not initialized");
  }
  {
    Fixture f;
    f.set([](auto& s) { s.paste_method = PasteMethod::Direct; });
    // The length of 3 keeps the NUL inside the string. The text is refused as a whole, before
    // anything is typed, so the target does not get half of it.
    auto r = paste(std::string("a\0b", 3), f.services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to send text directly: the text contains a NUL character");
    EXPECT_TRUE(f.sim->steps.empty());
  }
  {
    // A failed combination schedules no restore: the user's clipboard is back at once when
    // the setting keeps it, and our text stays there, said to, when the setting copies it
    // (or the user's clipboard could not be read to be put back).
    struct Case {
      const char* what;
      ClipboardHandling handling;
      bool unreadable;
      std::string clipboard_after;
      bool left_on_clipboard;
    };
    const Case cases[] = {
        {"don't modify", ClipboardHandling::DontModify, false, "previous", false},
        {"don't modify, an empty clipboard", ClipboardHandling::DontModify, false, "", false},
        {"copy to clipboard", ClipboardHandling::CopyToClipboard, false, "Hello", true},
        {"don't modify, the clipboard unreadable", ClipboardHandling::DontModify, true, "Hello", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Fixture f;
      f.set([&](auto& s) { s.clipboard_handling = c.handling; });
      // The name of the row decides the setup: the one that ends in "an empty clipboard" skips
      // this write. Renaming that row would change what it tests.
      if (!std::string_view(c.what).ends_with("an empty clipboard")) f.clipboard->external_write("previous");
      f.clipboard->fail_reads = c.unreadable;
      // Step 0, the press of Control, succeeds and the click of V fails, so our text is already on
      // the clipboard when the paste breaks off.
      f.sim->fail_at = 1;
      auto r = paste("hello", f.services);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Failed to click V key: step failed");
      // The code must agree with the clipboard checked below: it is set in the two rows where
      // "Hello" stays there, and not in the others.
      EXPECT_EQ(r.error().code == kTextLeftOnClipboard, c.left_on_clipboard);
      EXPECT_EQ(f.scheduler->pending(), 0u);
      // Reads must work again for the test's own look at the clipboard.
      f.clipboard->fail_reads = false;
      EXPECT_EQ(*f.clipboard->read_text(), c.clipboard_after);
    }
  }
  {
    Fixture f;
    f.clipboard->fail_writes = true;
    // The email category makes the paste write HTML, hence the wording of the error. No key may
    // follow a failed write, as it would paste whatever the clipboard held before.
    f.contexts->push_recent({"a", std::nullopt, context::AppContextCategory::email, std::nullopt, 1});
    auto r = paste("hello", f.services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Failed to write HTML to clipboard: clipboard write failed");
    EXPECT_TRUE(f.sim->steps.empty());
  }
  {
    Fixture f;
    f.set([](auto& s) { s.paste_method = PasteMethod::ExternalScript; });
    auto r = paste("hello", f.services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "External script path is not configured");
  }
  {
    // The text went in: a failed submit key does not fail the paste.
    Fixture f;
    f.set([](auto& s) {
      s.paste_method = PasteMethod::Direct;
      s.auto_submit = true;
    });
    // Step 0 types the text and step 1 is the first key of the submit. Reporting a failure here
    // would suggest that the text had not arrived.
    f.sim->fail_at = 1;
    EXPECT_TRUE(paste("hello", f.services));
    EXPECT_EQ(f.sim->steps, (std::vector<std::string>{"type Hello"}));
  }
}

// The space belongs to the typed text, so it goes in before the submit key. "hi" becomes "Hi "
// because the fixture's caret is in an empty field, then Control is held around Return. One pause
// of 50 ms is expected for the whole paste.
TEST(Paste, SubmitAndTrailingSpace) {
  Fixture f;
  f.set([](auto& s) {
    s.paste_method = PasteMethod::Direct;
    s.auto_submit = true;
    s.auto_submit_key = settings::AutoSubmitKey::CtrlEnter;
    s.append_trailing_space = true;
  });
  ASSERT_TRUE(paste("hi", f.services));
  EXPECT_EQ(f.sim->steps, (std::vector<std::string>{"type Hi ", "press Control", "press Return", "release Return",
                                                    "release Control"}));
  EXPECT_EQ(f.sleeps, (std::vector<std::chrono::milliseconds>{50ms}));
}

// Into a window whose caret text cannot be read, a dictation right after the one before
// it is spaced from it; another window between them, a Return sent after the first, a
// failed paste or a press of the user's since make the caret's place unknown again.
TEST(Paste, ConsecutivePastesIntoAnUnreadableWindowAreSpaced) {
  // The first paste and what happens around it, then what the second one should type. second_typed
  // is left empty for the row that uses the clipboard.
  struct Case {
    const char* name;
    PasteMethod method;
    bool auto_submit;
    std::optional<uint64_t> second_window;
    int presses;
    bool first_fails;
    std::string second_typed;
  };
  // The first text ends a sentence, so a second one known to follow it gets a space and a capital.
  // "type  Again." has two spaces: one after the simulator's word "type" and one that was added.
  // In the other typed rows "again." stays as dictated, since nothing is known about the text
  // before the caret.
  const Case cases[] = {
      {"typed, same window", PasteMethod::Direct, false, 7, 0, false, "type  Again."},
      {"pasted, same window", PasteMethod::CtrlV, false, 7, 0, false, ""},
      {"another window", PasteMethod::Direct, false, 8, 0, false, "type again."},
      {"the user pressed a key since", PasteMethod::Direct, false, 7, 1, false, "type again."},
      {"a Return after the first", PasteMethod::Direct, true, 7, 0, false, "type again."},
      {"the first failed", PasteMethod::Direct, false, 7, 0, true, "type again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.set_paste(c.method, c.auto_submit);
    // No value means that the caret text cannot be read, which is different from the fixture's
    // empty string, an empty field.
    f.caret->before.reset();
    f.caret->presses = c.presses;
    f.foreground->window_id = 7;
    f.clipboard->external_write("previous");
    if (c.first_fails) f.sim->fail_at = 0;
    EXPECT_EQ(static_cast<bool>(paste("Hello world. This is Quillora!", f.services)), !c.first_fails);
    // The failure and the steps of the first paste are cleared, so that the second is judged on
    // its own.
    f.sim->fail_at.reset();
    f.sim->steps.clear();
    f.foreground->window_id = c.second_window;
    ASSERT_TRUE(paste("again.", f.services));
    if (c.method == PasteMethod::Direct) {
      ASSERT_FALSE(f.sim->steps.empty());
      EXPECT_EQ(f.sim->steps.front(), c.second_typed);
    } else {
      // The clock is never moved in this test, so no restore has run and the clipboard still holds
      // the second text as it was pasted.
      EXPECT_EQ(*f.clipboard->read_text(), " Again.");
    }
  }
}

}  // namespace
}  // namespace quillora::insertion
