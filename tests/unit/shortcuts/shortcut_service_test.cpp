/*
 * Runs a ShortcutService against a fake desktop facility and a scripted keyboard, and checks what
 * reaches the handler, the error reports, the capture events and the stored settings. SetUp gives
 * the service lambdas that write into the fixture's vectors under one mutex, because native events
 * arrive on other threads; tests read them back through locked or wait_for. The framework backend
 * is in use until use_native changes the stored setting, and the native one also needs initialize
 * before it accepts a registration. Switches such as with_facility and defer_tasks are read at
 * each call, so a test can flip them midway, whereas capture_timeout is copied once in SetUp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/event_json.h"
#include "framework/fake/fake_global_shortcuts.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_keyboard.h"
#include "settings/defaults.h"
#include "shortcuts/cancel_confirmation.h"
#include "shortcuts/shortcut_bindings.h"
#include "shortcuts/shortcut_service.h"
#include "shortcut_test_support.h"
#include "test_support/temp_dir.h"

namespace quillora::shortcuts {
namespace {

using platform::Key;
using M = platform::Modifiers;

using Call = HandlerCall;
// Equality is member by member, so one EXPECT_EQ checks the code and the full message together.
struct Report {
  std::string code, message;
  bool operator==(const Report&) const = default;
};

// The parse result is dereferenced without a check, so pass only texts that are known to parse.
platform::Hotkey hotkey(const char* text) { return *platform::parse_hotkey(text); }

// A service over a fake facility, a scripted keyboard and a settings file of its own;
// detached tasks run at once.
class Shortcuts : public ::testing::Test {
 protected:
  // Declared before the store, so it is destroyed after the fixture's own reference to the store;
  // the settings file lives in this directory.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store = std::make_shared<settings::SettingsStore>(
      dir.path() / "settings_store.json", std::make_shared<platform::FakeCredentialStore>());
  std::shared_ptr<framework::fake::FakeGlobalShortcuts> facility =
      std::make_shared<framework::fake::FakeGlobalShortcuts>();
  // False makes the facility lookup return null, which the service sees as no display being open.
  // The lookup reads it each time, so a test can change it after SetUp.
  bool with_facility = true;
  std::shared_ptr<platform::fake::FakeKeyboard> keyboard = std::make_shared<platform::fake::FakeKeyboard>();
  // Guards calls, times, reports, captured and deferred. It is not recursive, so nothing that may
  // call back into the service's lambdas can run while it is held.
  std::mutex mutex;
  std::vector<Call> calls;
  std::vector<Report> reports;
  std::vector<OrderedJson> captured;
  std::shared_ptr<ShortcutService> service;

  void SetUp() override {
    ShortcutServiceDeps deps;
    deps.settings = store;
    deps.facility = [this]() -> std::shared_ptr<framework::GlobalShortcuts> {
      return with_facility ? facility : nullptr;
    };
    // Both vectors grow under one lock, so entry i of times belongs to entry i of calls.
    deps.handler = [this](const std::string& b, const std::string& h, bool p, platform::KeyEventTime time) {
      std::lock_guard lock(mutex);
      calls.push_back({b, h, p});
      times.push_back(time);
    };
    deps.listener_factory = keyboard->factory();
    deps.spawn = [this](std::function<void()> task) {
      // An immediate task runs on the caller's thread before the mutex is taken. The task may
      // report an error or call the handler, and both lock the same mutex, so running it under the
      // lock would deadlock.
      if (!defer_tasks) return task();
      std::lock_guard lock(mutex);
      deferred.push_back(std::move(task));
    };
    deps.report_error = [this](std::string_view code, const std::string& message) {
      std::lock_guard lock(mutex);
      reports.push_back({std::string(code), message});
    };
    // The payload is kept as ordered JSON, so tests can compare the exact text, key order
    // included.
    deps.emit_capture_event = [this](const page_events::KeyCapture& capture) {
      std::lock_guard lock(mutex);
      captured.push_back(payload_json(capture));
    };
    // Copied into the service here: a derived fixture that wants another limit must set the member
    // before it calls this SetUp.
    deps.capture_timeout = capture_timeout;
    // early_watch is looked up at each question, so a test may install it after SetUp. While it is
    // empty the answer is nullopt, meaning the key was not held from before.
    deps.held_from_before = [this](const platform::Hotkey& h, std::chrono::steady_clock::time_point at) {
      return early_watch ? early_watch(h, at) : std::nullopt;
    };
    service = std::make_shared<ShortcutService>(std::move(deps));
  }
  std::chrono::milliseconds capture_timeout = kCaptureTimeout;
  HeldFromBefore early_watch;  // the start-up's watch of the keys, when set
  std::vector<platform::KeyEventTime> times;  // of each handler call
  // Detached tasks wait in `deferred` instead of running at once.
  bool defer_tasks = false;
  std::vector<std::function<void()>> deferred;
  // The tasks are swapped out under the lock and run without it, since they can call back into
  // lambdas that lock. A task spawned meanwhile with defer_tasks still set lands in the emptied
  // vector and waits for the next call.
  void run_deferred() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(deferred);
    }
    for (auto& task : tasks) task();
  }

  // A failed ASSERT_TRUE leaves only this helper; the test is marked as failed but its body goes
  // on.
  void change(const std::function<void(settings::AppSettings&)>& fn) { ASSERT_TRUE(store->update_settings(fn)); }
  // Changes the stored setting and nothing else. Without a later initialize the native backend has
  // no state, and registrations fail.
  void use_native() {
    change([](auto& s) { s.keyboard_implementation = settings::KeyboardImplementation::NativeKeyboard; });
  }
  // The id doubles as the name, and the same text fills both shortcut fields, so the current
  // shortcut equals the default.
  static settings::ShortcutBinding binding(std::string id, std::string text) { return {id, id, "", text, text}; }
  template <typename T>
  T locked(const T& value) {
    // The argument is a reference, so nothing is read before the lock is held. The caller gets a
    // copy that other threads cannot change while it is being compared.
    std::lock_guard lock(mutex);
    return value;
  }
  // Waits for the collection to reach `n` entries (events of the native backend come
  // from its own threads).
  template <typename T>
  T wait_for(const T& value, size_t n) {
    // Running out of time is no failure here: after two seconds the entries present so far are
    // returned, so the caller must check the size or compare the whole collection.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (value.size() >= n || std::chrono::steady_clock::now() > deadline) return value;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// The same text can pass for one backend and fail for the other: modifiers alone, as in
// ctrl+shift, are accepted natively but lack the main key the framework demands. A text of blanks
// is refused by both with the same message.
TEST(ShortcutTexts, FrameworkAndBackendValidation) {
  struct Case {
    const char* text;
    bool native;
    const char* error;  // nullptr: accepted
  };
  // The table stores bare pointers into these strings, so they have to be declared before it and
  // outlive the loop.
  const std::string main_key(framework::kMainKeyRequired), fn(framework::kFnNotSupported);
  const Case cases[] = {
      {"ctrl+shift", false, main_key.c_str()},
      {"Shift + Super", false, main_key.c_str()},
      {"ctrl+", false, nullptr},
      {"Fn+F1", false, fn.c_str()},
      {"ctrl+FUNCTION", false, fn.c_str()},
      {"  ", false, "Shortcut cannot be empty"},
      {"ctrl+space", false, nullptr},
      {"  ", true, "Shortcut cannot be empty"},
      {"ctrl+foo", true, "Invalid shortcut for native keyboard backend: Unknown key: foo"},
      {"a+b", true,
       "Invalid shortcut for native keyboard backend: Invalid hotkey format: Multiple keys specified: already have a "
       "key, found 'b'"},
      {"ctrl+shift", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.native ? " native" : " framework"));
    Status r = validate_shortcut_for_backend(c.text, c.native);
    if (!c.error) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Modifiers may come in any order and with aliases such as Control, but they are rendered in one
// fixed order, ctrl, alt, shift, super, and in lower case. Different spellings of one shortcut
// therefore end in the same text.
TEST(ShortcutTexts, FacilityParserAndRendering) {
  auto parsed = framework::parse_global_shortcut("Super+Shift+Alt+Control+KeypadEnter");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(framework::render_global_shortcut(*parsed), "ctrl+alt+shift+super+keypadenter");
  // The parser is stricter than the validation: ctrl+ passes validate_shortcut_for_backend for the
  // framework, yet it is refused here.
  for (const char* refused : {"ctrl_left+a", "fn+a", "ctrl+mouseleft", "ctrl+shift", "ctrl+"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(framework::parse_global_shortcut(refused));
  }
  EXPECT_EQ(framework::parse_global_shortcut("ctrl+shift").error().message, framework::kMainKeyRequired);
}

// Of the keys 2, 2, 0, 10, 1 two survive: the second 2 is a duplicate, and 0 and 10 lie outside 1
// to 9. The survivors keep their order in the list, so action_2 comes before action_1.
TEST(ShortcutTexts, ActionBindings) {
  std::vector<settings::PostProcessAction> actions;
  for (int k : {2, 2, 0, 10, 1}) {
    settings::PostProcessAction a;
    a.key = static_cast<uint8_t>(k);
    // Numbered by position before the push, so name0 in the expectation shows that the first of
    // the two actions on key 2 won.
    a.name = "name" + std::to_string(actions.size());
    actions.push_back(a);
  }
  auto bindings = build_action_bindings(actions);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0], (settings::ShortcutBinding{"action_2", "name0", "Action 2", "ctrl+2", "ctrl+2"}));
  EXPECT_EQ(bindings[1].id, "action_1");
  actions.clear();
  // Keys 10, 11 and 12 have no single digit to bind, so nine of the twelve remain.
  for (int k = 1; k <= 12; ++k) actions.push_back({static_cast<uint8_t>(k), "n", {}, "", {}, {}});
  EXPECT_EQ(build_action_bindings(actions).size(), 9u);
}

TEST_F(Shortcuts, FrameworkRegistrationsRememberTheirOwner) {
  ASSERT_TRUE(service->register_shortcut(binding("transcribe", "Ctrl+Space")));
  EXPECT_TRUE(service->register_shortcut(binding("transcribe", "ctrl+space")));  // its own: nothing to do
  // control+space parses to the same hotkey as ctrl+space, so the conflict is found despite the
  // spelling. The message still quotes the text as the caller wrote it.
  auto taken = service->register_shortcut(binding("test", "control+space"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Couldn't register shortcut 'control+space': already registered by 'transcribe'");
  EXPECT_EQ(locked(reports).back(), (Report{"SHORTCUT_REGISTER_FAILED", taken.error().message}));
  // Another binding's unregistration leaves it in place.
  EXPECT_TRUE(service->unregister_shortcut(binding("test", "ctrl+space")));
  ASSERT_TRUE(facility->fire(hotkey("ctrl+space"), framework::ShortcutState::Pressed));
  ASSERT_TRUE(facility->fire(hotkey("ctrl+space"), framework::ShortcutState::Released));
  // The handler receives ctrl+space in lower case, although the shortcut was first registered as
  // Ctrl+Space.
  EXPECT_EQ(locked(calls), (std::vector<Call>{{"transcribe", "ctrl+space", true}, {"transcribe", "ctrl+space", false}}));
  // Re-registering the binding removes its old shortcut.
  ASSERT_TRUE(service->register_shortcut(binding("transcribe", "alt+space")));
  EXPECT_FALSE(facility->is_registered(hotkey("ctrl+space")));
  EXPECT_TRUE(facility->is_registered(hotkey("alt+space")));
  // Works only because the re-registration above released ctrl+space; before that it belonged to
  // transcribe.
  EXPECT_TRUE(service->register_shortcut(binding("test", "ctrl+space")));
  EXPECT_TRUE(service->unregister_shortcut(binding("transcribe", "alt+space")));
  // One shortcut is left, ctrl+space of test, after transcribe gave up alt+space.
  EXPECT_EQ(facility->count(), 1u);
}

TEST_F(Shortcuts, FrameworkFailuresCarryTheirCodes) {
  struct Case {
    const char* text;
    const char* code;
    std::string message;
  };
  // Validation comes before parsing, and the code tells which of them refused. ctrl+shift already
  // fails validation and gives SHORTCUT_INVALID, whereas ctrl+ gets through it and fails in the
  // parser, giving SHORTCUT_PARSE_ERROR.
  const Case cases[] = {
      {"ctrl+shift", "SHORTCUT_INVALID", fmt::format("Invalid shortcut 'ctrl+shift': {}", framework::kMainKeyRequired)},
      {"ctrl+", "SHORTCUT_PARSE_ERROR",
       "Failed to parse shortcut 'ctrl+': Global shortcuts must include a main key (letter, number, F-key, etc.) in "
       "addition to modifiers"},
      {"ctrl+foo", "SHORTCUT_PARSE_ERROR", "Failed to parse shortcut 'ctrl+foo': Unknown key: foo"},
      {"ctrl_left+a", "SHORTCUT_PARSE_ERROR",
       "Failed to parse shortcut 'ctrl_left+a': Left- or right-only modifiers are not supported by global shortcuts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(service->register_shortcut(binding("transcribe", c.text)));
    EXPECT_EQ(locked(reports).back(), (Report{c.code, c.message}));
  }
  // From here on the texts are good and the facility itself refuses. Its reason is appended to the
  // message, under a code of its own.
  facility->refuse_registrations = true;
  auto refused = service->register_shortcut(binding("transcribe", "ctrl+a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Couldn't register shortcut 'ctrl+a': the display refused the grab");
  EXPECT_EQ(locked(reports).back().code, "SHORTCUT_REGISTER_FAILED");
  facility->refuse_registrations = false;

  ASSERT_TRUE(service->register_shortcut(binding("transcribe", "ctrl+a")));
  facility->refuse_unregistrations = true;
  EXPECT_FALSE(service->unregister_shortcut(binding("transcribe", "ctrl+a")));
  EXPECT_EQ(locked(reports).back(),
            (Report{"SHORTCUT_UNREGISTER_FAILED", "Failed to unregister shortcut 'ctrl+a': the display refused the ungrab"}));
  // Unregistering a shortcut that was never registered counts as success and adds no report, even
  // with refusals of unregistration still switched on.
  size_t before = locked(reports).size();
  EXPECT_TRUE(service->unregister_shortcut(binding("transcribe", "f9")));  // never registered
  EXPECT_EQ(locked(reports).size(), before);

  with_facility = false;
  auto no_display = service->register_shortcut(binding("pause", "f6"));
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error().message,
            "Couldn't register shortcut 'f6': global shortcuts need an X11 display, and none is open");
}

TEST_F(Shortcuts, FrameworkStartUpRegistersDefaultsAndFallsBackForTranscribe) {
  // The wanted shortcut is held outside the service and alt+space by another binding, so start-up
  // moves on to ctrl+alt+space.
  change([](auto& s) { s.bindings["transcribe"].current_binding = "Ctrl+Shift+Space"; });
  facility->held_elsewhere.insert(hotkey("ctrl+shift+space"));
  // Another binding already holds the first candidate.
  ASSERT_TRUE(service->register_shortcut(binding("elsewhere", "alt+space")));
  service->initialize();
  // The fallback is written back to the settings, so the stored shortcut is the one that really
  // works.
  EXPECT_EQ(store->get_settings().bindings.at("transcribe").current_binding, "ctrl+alt+space");
  EXPECT_TRUE(facility->is_registered(hotkey("ctrl+alt+space")));
  EXPECT_TRUE(facility->is_registered(hotkey("f6")));          // pause
  EXPECT_TRUE(facility->is_registered(hotkey("ctrl+alt+c")));  // command_mode
  EXPECT_FALSE(facility->is_registered(hotkey("escape")));     // cancel waits for a dictation
  EXPECT_FALSE(facility->is_registered(hotkey("ctrl+shift+space")));
}

// Choosing the native backend in the settings does not create its state. A registration before
// initialize must come back as an error and not touch the missing state.
TEST_F(Shortcuts, NativeBackendNeedsItsState) {
  use_native();
  auto r = service->register_shortcut(binding("transcribe", "ctrl+space"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "NativeKeyboardState not initialized");
}

TEST_F(Shortcuts, NativeStartUpRegistersAndFallsBack) {
  use_native();
  // "pause" comes first in the bindings' order and takes ctrl+space from "transcribe".
  change([](auto& s) { s.bindings["pause"].current_binding = "ctrl+space"; });
  service->initialize();
  EXPECT_EQ(store->get_settings().bindings.at("transcribe").current_binding, "ctrl+shift+space");
  // The modifiers go down first, because the shortcut has to match at the moment the main key is
  // pressed.
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->modifier(M::SHIFT_LEFT, true);
  // key returns whether the press was swallowed, that is, taken by a shortcut and kept from other
  // programs.
  EXPECT_TRUE(keyboard->key(Key::Space, true));
  EXPECT_EQ(wait_for(calls, 1), (std::vector<Call>{{"transcribe", "ctrl+shift+space", true}}));
  // A second start keeps the one backend.
  auto state = service->native_state();
  service->register_native_bindings();
  EXPECT_EQ(service->native_state(), state);
}

// The start-up's registrations ask the early watch: the transcription shortcut held since
// before is taken at once, from the key-down it gives; a later registration does not ask.
TEST_F(Shortcuts, NativeStartUpTakesAShortcutHeldFromBeforeIt) {
  use_native();
  std::vector<std::string> asked;
  early_watch = [&](const platform::Hotkey& h, std::chrono::steady_clock::time_point) -> std::optional<uint32_t> {
    asked.push_back(platform::hotkey_display(h));
    // The number is an arbitrary mark. Finding it again in times shows that the handler got the
    // key-down time from the watch and not the time of the registration.
    if (h == hotkey("ctrl+space")) return 4321;
    return std::nullopt;
  };
  // Both keys go down before initialize, so the service sees no key-down event for them; only the
  // early watch can tell that they are held.
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->key(Key::Space, true);
  service->initialize();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "Ctrl+Space"), asked.end());
  EXPECT_EQ(wait_for(calls, 1), (std::vector<Call>{{"transcribe", "ctrl+space", true}}));
  EXPECT_EQ(locked(times), (std::vector<platform::KeyEventTime>{4321}));
  // The shortcut taken over at start-up still ends normally: its release is the second call.
  keyboard->key(Key::Space, false);
  EXPECT_EQ(wait_for(calls, 2).size(), 2u);
  // The user's own change of a binding is no start-up: a key held then is not a press.
  const size_t asked_at_start = asked.size();
  // Ctrl was never released, so ctrl+f7 is fully held when it is registered below.
  keyboard->key(Key::F7, true);
  ASSERT_TRUE(service->register_shortcut(binding("transcribe", "ctrl+f7")));
  // Nothing should arrive, so there is no count to wait for. The pause gives the backend's threads
  // time to deliver a wrong call before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(asked.size(), asked_at_start);
  EXPECT_EQ(locked(calls).size(), 2u);
}

// The parameter picks the backend: false is the framework, true the native one.
class TemporaryShortcuts : public Shortcuts, public ::testing::WithParamInterface<bool> {};

TEST_P(TemporaryShortcuts, LiveFromRegistrationToRemoval) {
  const bool native = GetParam();
  change([](auto& s) {
    s.post_process_actions.clear();
    s.post_process_actions.push_back({3, "Summarise", {}, "", {}, {}});
    s.bindings["pause"].current_binding = "f7";
  });
  if (native) {
    use_native();
    service->initialize();
  }
  service->register_cancel_shortcut();
  service->register_temporary_shortcuts();
  // Tells whether a shortcut is live, in the same terms for both backends: the facility says
  // whether the hotkey fired, the keyboard whether the press was swallowed. Native keys are
  // released again, so that one probe leaves nothing held for the next.
  auto fires = [&](const char* text, Key key, uint32_t mod) {
    if (!native) return facility->fire(hotkey(text), framework::ShortcutState::Pressed);
    if (mod) keyboard->modifier(mod, true);
    bool swallowed = keyboard->key(key, true);
    keyboard->key(key, false);
    if (mod) keyboard->modifier(mod, false);
    return swallowed;
  };
  EXPECT_TRUE(fires("escape", Key::Escape, 0));
  EXPECT_TRUE(fires("f7", Key::F7, 0));
  EXPECT_TRUE(fires("ctrl+3", Key::Num3, M::CTRL_LEFT));
  if (native) {
    // The native probes deliver presses and releases, up to six calls for three shortcuts. The
    // framework probes fire presses only, so there the third shortcut is at index 2.
    auto got = wait_for(calls, 6);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0], (Call{"cancel", "escape", true}));
  } else {
    EXPECT_EQ(locked(calls)[2], (Call{"action_3", "ctrl+3", true}));
  }
  // The confirmation is one object for the whole process. Removing the temporary shortcuts must
  // drop the pending press, or it would carry over into the next dictation.
  CancelConfirmation::instance().press(std::chrono::steady_clock::now());
  service->remove_temporary_shortcuts();
  EXPECT_FALSE(CancelConfirmation::instance().pending());
  EXPECT_FALSE(fires("escape", Key::Escape, 0));
  EXPECT_FALSE(fires("f7", Key::F7, 0));
  EXPECT_FALSE(fires("ctrl+3", Key::Num3, M::CTRL_LEFT));
}

// A removal belongs to the dictation that asked for it. If it runs after the next dictation has
// registered its cancel key, it must leave that key alone.
TEST_P(TemporaryShortcuts, TheNextDictationsCancelKeySurvivesTheLastOnesLateRemoval) {
  const bool native = GetParam();
  if (native) {
    use_native();
    service->initialize();
  }
  auto escape_taken = [&] {
    if (!native) return facility->fire(hotkey("escape"), framework::ShortcutState::Pressed);
    const bool swallowed = keyboard->key(Key::Escape, true);
    keyboard->key(Key::Escape, false);
    return swallowed;
  };
  service->register_cancel_shortcut();
  // Deferring holds the removal back until run_deferred, which fixes the order remove, register,
  // removal runs, without depending on thread timing.
  defer_tasks = true;
  service->remove_temporary_shortcuts();  // the removal waits in the executor
  service->register_cancel_shortcut();    // the next start is accepted meanwhile
  EXPECT_TRUE(escape_taken());
  run_deferred();
  // The late removal has now run, and escape must still be taken.
  EXPECT_TRUE(escape_taken());
  EXPECT_TRUE(locked(reports).empty());
  // With tasks run at once and no newer registration, the same call does remove the key, so the
  // earlier survival was not a removal that never works.
  defer_tasks = false;
  service->remove_temporary_shortcuts();
  EXPECT_FALSE(escape_taken());
}

// An empty text means no shortcut. Validation would refuse it with an error, so the absence of
// reports shows that it is skipped before it gets there.
TEST_P(TemporaryShortcuts, EmptyTextsAreSkipped) {
  const bool native = GetParam();
  change([](auto& s) {
    s.post_process_actions.clear();
    s.bindings["cancel"].current_binding = "";
    s.bindings["pause"].current_binding = "";
  });
  if (native) {
    use_native();
    service->initialize();
  }
  // Taken after start-up, so shortcuts registered there do not count.
  size_t before = facility->count();
  service->register_cancel_shortcut();
  service->register_temporary_shortcuts();
  service->remove_temporary_shortcuts();
  EXPECT_EQ(facility->count(), before);
  EXPECT_TRUE(locked(reports).empty());
}

// The name generator makes test names end in Framework or Native rather than 0 or 1.
INSTANTIATE_TEST_SUITE_P(Backends, TemporaryShortcuts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Native" : "Framework"; });

class Capture : public Shortcuts {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which copies the limit into the service. It is short so
    // that a test can sit through it.
    capture_timeout = std::chrono::milliseconds(400);
    Shortcuts::SetUp();
    use_native();
    service->initialize();
  }
  // Reads through the native state, so it may be called only after initialize, which this
  // fixture's SetUp has done.
  bool capturing() { return service->native_state()->capture_in_progress.load(); }
  bool wait_stopped() {
    // Two seconds is five times the 400 ms limit, so a capture that is still running by then has
    // failed to end by itself.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (capturing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !capturing();
  }
};

TEST_F(Capture, OneCombinationGivesItsEventsThenEnds) {
  ASSERT_TRUE(service->start_native_keyboard_recording("transcribe"));
  // A second start is refused while one capture runs, and the first goes on undisturbed, as the
  // events below show.
  auto again = service->start_native_keyboard_recording("transcribe");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Already recording");
  keyboard->modifier(M::CTRL_LEFT, true);
  keyboard->key(Key::A, true);
  keyboard->key(Key::A, false);
  keyboard->modifier(M::CTRL_LEFT, false);
  auto got = wait_for(captured, 4);
  ASSERT_EQ(got.size(), 4u);
  // The modifiers list gives only the kind, ctrl, whereas hotkey_string also names the side,
  // ctrl_left.
  EXPECT_EQ(got[0].dump(), R"({"modifiers":["ctrl"],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})");
  EXPECT_EQ(got[1].dump(), R"({"modifiers":["ctrl"],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+a"})");
  EXPECT_EQ(got[2].dump(), R"({"modifiers":["ctrl"],"key":"a","is_key_down":false,"hotkey_string":"ctrl_left+a"})");
  // With nothing held any more the combination is complete; this empty event is the last one and
  // ends the capture.
  EXPECT_EQ(got[3].dump(), R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":""})");
  EXPECT_TRUE(wait_stopped());
  // Pressed after the end, so the count has to stay at four.
  keyboard->key(Key::B, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(locked(captured).size(), 4u);
  // Stopping is allowed when nothing is being captured, and more than once.
  EXPECT_TRUE(service->stop_native_keyboard_recording());
  EXPECT_TRUE(service->stop_native_keyboard_recording());
}

TEST_F(Capture, AKeyHeldAsItBeginsIsNoPartOfTheCombination) {
  keyboard->key(Key::A, true);
  ASSERT_TRUE(service->start_native_keyboard_recording("transcribe"));
  // A fixed wait, since the check is that no event comes for the key already down.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(locked(captured).size(), 0u);
  keyboard->key(Key::B, true);
  keyboard->key(Key::B, false);
  auto got = wait_for(captured, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"modifiers":[],"key":"b","is_key_down":true,"hotkey_string":"b"})");
  // A is still down here. The capture ends all the same once B is released, so keys held from
  // before do not keep it open.
  EXPECT_TRUE(wait_stopped());
}

// Both sides together give the plain name, a single side gives its own: left and right ctrl with A
// make ctrl+a, left alone makes ctrl_left. Modifiers are written in a fixed order, so alt_right
// precedes shift_left.
TEST_F(Capture, HotkeyStringsNameTheHeldSides) {
  struct Case {
    std::vector<uint32_t> held;
    Key key;
    const char* text;
    const char* modifiers;
  };
  const Case cases[] = {
      {{M::CTRL_LEFT, M::CTRL_RIGHT}, Key::A, "ctrl+a", R"(["ctrl"])"},
      {{M::OPT_RIGHT, M::SHIFT_LEFT}, Key::F5, "alt_right+shift_left+f5", R"(["alt","shift"])"},
      {{M::CTRL_LEFT}, Key::MouseLeft, "ctrl_left+mouseleft", R"(["ctrl"])"},
      {{}, Key::KeypadEnter, "keypadenter", "[]"},
  };
  for (const auto& c : cases) {
    platform::KeyboardEvent e;
    for (uint32_t bit : c.held) e.modifiers.bits |= bit;
    e.key = c.key;
    e.is_key_down = true;
    SCOPED_TRACE(c.text);
    EXPECT_EQ(capture_hotkey_string(e), c.text);
    EXPECT_EQ(payload_json(capture_event_payload(e))["modifiers"].dump(), c.modifiers);
    // The text must parse back to exactly the same modifier bits, otherwise a captured shortcut
    // would match other keys than those held.
    auto parsed = platform::parse_hotkey(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->modifiers, e.modifiers);
  }
}

TEST_F(Capture, FocusLossAndTimeLimitEndIt) {
  ASSERT_TRUE(service->start_native_keyboard_recording("transcribe"));
  service->main_window_focus_lost();
  // Checked without waiting: losing focus ends the capture before the call returns.
  EXPECT_FALSE(capturing());
  ASSERT_TRUE(service->start_native_keyboard_recording("transcribe"));
  keyboard->modifier(M::CTRL_LEFT, true);  // a combination begun and never finished
  // Ctrl stays down, so no release can complete the combination and the time limit has to end it.
  EXPECT_TRUE(wait_stopped());
  keyboard->modifier(M::CTRL_LEFT, false);
  EXPECT_EQ(keyboard->live_listeners(), 1u);  // only the manager's own listener is left
}

// The native state exists from SetUp, so the refusal comes from the current setting and not from a
// missing state. Stopping is refused in the same way as starting.
TEST_F(Capture, OnlyWithTheNativeBackend) {
  change([](auto& s) { s.keyboard_implementation = settings::KeyboardImplementation::Framework; });
  for (auto r : {service->start_native_keyboard_recording("transcribe"), service->stop_native_keyboard_recording()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Native keyboard backend is not the active keyboard implementation");
  }
}

}  // namespace
}  // namespace quillora::shortcuts
