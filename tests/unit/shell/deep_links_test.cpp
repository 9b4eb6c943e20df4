/*
 * Exercises sign-in links and repeated launches, from plain parsing up to the real executable. The
 * first two tests feed tables to parse_auth_callback and classify_second_launch. The middle ones
 * pass whole launches and link events to handle_second_instance and handle_deep_link_url on an app
 * built around fakes, then look at windows, key presses, cancels and page events. The last two
 * start QUILLORA_BIN as a child process while the test itself holds the instance claim. The
 * pending token is process-wide and guarded by a mutex, so the Desktop fixture clears it before
 * each use.
 */
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/auth_commands.h"
#include "core/paths.h"
#include "dictation/dictation_pipeline.h"
#include "dictation/shortcut_ports.h"
#include "framework/fake/fake_desktop.h"
#include "framework/single_instance.h"
#include "shell/deep_links.h"
#include "shell/process_flags.h"
#include "test_support/log_capture.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace quillora::shell {
namespace {

using P = CallbackPath;

// Values are form-decoded: in `a%2Bb+c` the bare plus becomes a space and `%2B` becomes a plus,
// giving `a+b c`, so pluses must be replaced before the escapes are decoded. `%zz` is no hex pair
// and stays as written.
TEST(DeepLinks, CallbackUrlsOnBothPaths) {
  struct Case {
    const char* url;
    P path;
    // Both are set or both are none in a row, because the loop decides from the token alone
    // whether a callback is expected and then dereferences the state as well.
    std::optional<std::string> token, state;  // none: not a callback
  };
  const Case cases[] = {
      {"quillora://auth-callback?token=t1&state=s1", P::DeepLink, "t1", "s1"},
      {"quillora://auth-callback?token=t1&state=s1", P::SecondInstance, "t1", "s1"},
      {"quillora://auth-callback?token=a%2Bb+c&state=%7Es", P::DeepLink, "a+b c", "~s"},
      {"quillora://auth-callback?token=a%zz&state=s", P::DeepLink, "a%zz", "s"},
      // Repeated keys: first pair on the listener, last non-empty pair on a second launch.
      {"quillora://auth-callback?token=one&token=two&state=s&state=", P::DeepLink, "one", "s"},
      {"quillora://auth-callback?token=one&token=two&state=s&state=", P::SecondInstance, "two", "s"},
      // An empty token or state is missing on both paths.
      {"quillora://auth-callback?token=&state=s", P::DeepLink, std::nullopt, std::nullopt},
      {"quillora://auth-callback?token=&state=s", P::SecondInstance, std::nullopt, std::nullopt},
      {"quillora://auth-callback?token=t&state=", P::DeepLink, std::nullopt, std::nullopt},
      {"quillora://auth-callback?token=t", P::DeepLink, std::nullopt, std::nullopt},
      {"quillora://auth-callback", P::DeepLink, std::nullopt, std::nullopt},
      // Host and scheme: exact name, compared ignoring case as URL parsing does.
      {"quillora://other?token=t&state=s", P::DeepLink, std::nullopt, std::nullopt},
      {"quillora://auth-callback.evil?token=t&state=s", P::DeepLink, std::nullopt, std::nullopt},
      {"QUILLORA://Auth-Callback?token=t&state=s", P::DeepLink, "t", "s"},
      {"https://auth-callback?token=t&state=s", P::DeepLink, std::nullopt, std::nullopt},
      {"quillora://auth-callback/?token=t&state=s#frag", P::DeepLink, "t", "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto callback = parse_auth_callback(c.url, c.path);
    // ASSERT rather than EXPECT, since the lines below dereference both sides; a mismatch
    // therefore ends the whole table, not just this row.
    ASSERT_EQ(callback.has_value(), c.token.has_value());
    if (!callback) continue;
    EXPECT_EQ(callback->token, *c.token);
    EXPECT_EQ(callback->state, *c.state);
  }
}

TEST(DeepLinks, SecondLaunchArguments) {
  using A = SecondLaunchAction;
  struct Case {
    std::vector<std::string> args;
    A action;
    // Kept apart from the action because a launch can be a SignInLink whose URL does not parse
    // into a callback, as with the empty token.
    bool callback;
  };
  const Case cases[] = {
      {{"quillora"}, A::ShowMainWindow, false},
      {{"quillora", "--cancel", "--toggle-transcription"}, A::ToggleTranscription, false},
      {{"quillora", "--cancel", "--toggle-post-process"}, A::TogglePostProcess, false},
      {{"quillora", "--cancel"}, A::Cancel, false},
      {{"quillora", "--toggle-transcription", "quillora://auth-callback?token=t&state=s"}, A::SignInLink, true},
      {{"quillora", "quillora://auth-callback?token=&state=s"}, A::SignInLink, false},
      {{"quillora", "quillora://x", "quillora://auth-callback?token=t&state=s"}, A::SignInLink, false},
      {{"quillora", "QUILLORA://auth-callback?token=t&state=s"}, A::ShowMainWindow, false},
      {{"quillora", "quillora://"}, A::SignInLink, false},  // a link by its prefix; unreadable: main window
  };
  for (const auto& c : cases) {
    auto launch = classify_second_launch(c.args);
    EXPECT_EQ(launch.action, c.action) << c.args.back();
    EXPECT_EQ(launch.callback.has_value(), c.callback) << c.args.back();
  }
}

// An app with fake windows and a counter of sign-in events. The test keeps its own pointer to the
// windows it hands to the app, so it can inspect what the handlers did to them.
struct Desktop {
  std::shared_ptr<framework::App> app;
  std::shared_ptr<framework::fake::FakeWindows> windows = std::make_shared<framework::fake::FakeWindows>();
  int auth_events = 0;
  Desktop() {
    framework::AppBuilder builder({.use_default_main_context = false});
    app = *builder.build({"com.quillora.test", "Quillora"});
    app->manage<framework::Windows>(windows);
    // The listener captures `this`, so a Desktop has to stay where it was built for as long as its
    // app can emit events; a copy would leave the count going to the first object.
    app->listen(std::string(kDeepLinkAuthEvent), [this](const framework::Event&) { ++auth_events; });
    // Held to the end of the constructor, so the reset happens under the same mutex the tests take
    // when they read the token. Without the reset, a token left by an earlier test in the process
    // could fail a later one.
    std::lock_guard lock(PENDING_DEEP_LINK_TOKEN_MUTEX);
    PENDING_DEEP_LINK_TOKEN.reset();
  }
};

// Without a pending sign-in flow, every callback is rejected: no token reaches the pages
// or waits for them, and a second launch brings the main window forward.
TEST(DeepLinks, CallbacksWithoutAPendingFlowAreRejected) {
  Desktop desktop;
  handle_second_instance(*desktop.app, {{"quillora", "quillora://auth-callback?token=secret&state=s"}, "/"});
  EXPECT_TRUE(desktop.windows->exists("main"));
  framework::Event event{"deep-link://new-url", OrderedJson::array({"quillora://auth-callback?token=t&state=s"}), {}};
  handle_deep_link_url(*desktop.app, event);
  // A payload that is not an array of URLs has to be passed over without an exception and without
  // a sign-in event.
  handle_deep_link_url(*desktop.app, {"deep-link://new-url", OrderedJson("not an array"), {}});
  EXPECT_EQ(desktop.auth_events, 0);
  std::lock_guard lock(PENDING_DEEP_LINK_TOKEN_MUTEX);
  EXPECT_FALSE(PENDING_DEEP_LINK_TOKEN);
}

TEST(DeepLinks, ASecondLaunchWithoutArgumentsShowsTheMainWindow) {
  Desktop desktop;
  handle_second_instance(*desktop.app, {{"quillora"}, "/"});
  EXPECT_TRUE(desktop.windows->exists("main"));
  // A fresh app is needed because the first one already has its main window, which would hide
  // whether the toggle opened one.
  Desktop toggled;
  handle_second_instance(*toggled.app, {{"quillora", "--toggle-transcription"}, "/"});
  EXPECT_FALSE(toggled.windows->exists("main"));
}

// A flood of second launches (plain ones, refused sign-in links) raises the main window
// and logs the refusal at most once a second, whatever the flood's size.
TEST(DeepLinks, AFloodOfSecondLaunchesRaisesTheWindowOnceASecond) {
  Desktop desktop;
  test_support::LogCapture logs;
  int raises = 0;
  // Taken before the first launch, so the measured time covers the whole flood and the limit below
  // cannot come out too low.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 500; ++i) {
    handle_second_instance(*desktop.app, {{"quillora", "quillora://auth-callback?token=t&state=forged"}, "/"});
    handle_second_instance(*desktop.app, {{"quillora"}, "/"});
    auto& main = desktop.windows->windows["main"];
    if (main.visible) ++raises;
    // Hiding the window again makes the next raise visible as a change. A round makes two launches
    // but adds at most one to the count.
    main.visible = false;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  // The first raise is free and each whole second that passed allows one more. A loop of 2.4
  // seconds gives 2 whole seconds and a limit of 3: raises at about 0, 1 and 2 seconds.
  const auto limit = 1 + static_cast<int>(seconds.count());
  int rejected = 0;
  for (const auto& message : logs.messages(log::Level::warn))
    if (message.starts_with("Deep link auth rejected")) ++rejected;
  // The lower bounds keep the test from passing when nothing is raised or logged at all.
  EXPECT_GE(raises, 1);
  EXPECT_LE(raises, limit);
  EXPECT_GE(rejected, 1);
  EXPECT_LE(rejected, limit);
}

// Writes each key input down as one string, so that a case can compare binding, source, direction
// and push-to-talk together. `transcribe|CLI|down` means a press without push-to-talk; a release
// would add a second entry ending in `up` and fail the comparison.
class PressLog final : public dictation::CoordinatorInput {
 public:
  void send_input(const std::string& binding, const std::string& hotkey, bool pressed, bool push_to_talk,
                  platform::KeyEventTime) override {
    presses.push_back(binding + "|" + hotkey + "|" + (pressed ? "down" : "up") + (push_to_talk ? "|ptt" : ""));
  }
  void select_action(uint8_t) override {}
  std::optional<uint64_t> active_operation_id() override { return std::nullopt; }
  bool set_paused(uint64_t, bool) override { return false; }
  std::vector<std::string> presses;
};

// Counts cancels and refuses every start, so no recording is ever running. The `--cancel` case
// still expects one call, which means the pipeline has to pass a cancel on to the recorder even
// when it is at rest.
class CancelLog final : public dictation::DictationRecorder {
 public:
  bool try_start_recording(const std::string&, std::optional<std::chrono::steady_clock::time_point>) override { return false; }
  std::optional<std::string> last_start_error() override { return std::nullopt; }
  std::optional<std::vector<float>> stop_recording(const std::string&) override { return std::nullopt; }
  void cancel_recording() override { ++cancels; }
  void apply_mute() override {}
  void remove_mute() override {}
  bool microphone_stream_open() override { return false; }
  int cancels = 0;
};

// The flags of a second launch reach the running dictation: a toggle is one press of its
// binding from the command line, a cancel puts the running dictation back at rest.
TEST(DeepLinks, SecondLaunchFlagsReachTheDictation) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> presses;
    int cancels;
  };
  const Case cases[] = {
      {{"quillora", "--toggle-transcription"}, {"transcribe|CLI|down"}, 0},
      {{"quillora", "--toggle-post-process"}, {"transcribe_with_post_process|CLI|down"}, 0},
      {{"quillora", "--cancel", "--toggle-post-process"}, {"transcribe_with_post_process|CLI|down"}, 0},
      {{"quillora", "--cancel"}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Desktop desktop;
    auto presses = std::make_shared<PressLog>();
    auto recorder = std::make_shared<CancelLog>();
    // Registered under the interface type, not as PressLog, because the app keeps managed objects
    // by type and the handler knows only the interface.
    desktop.app->manage<dictation::CoordinatorInput>(presses);
    dictation::DictationServices services;
    // The recorder is the one service filled in; the others keep their defaults, so a flag handled
    // here must not depend on them.
    services.capture.recorder = recorder;
    desktop.app->manage(std::make_shared<dictation::DictationPipeline>(std::move(services)));
    handle_second_instance(*desktop.app, {c.args, "/"});
    EXPECT_EQ(presses->presses, c.presses);
    EXPECT_EQ(recorder->cancels, c.cancels);
    EXPECT_FALSE(desktop.windows->exists("main"));
  }
}

// Notes which window label each sign-in event is addressed to. An event without a label is
// recorded as `*`, so a token sent to no window in particular would show up as a mismatch with
// `main`.
class LabelLog final : public framework::PageEventSink {
 public:
  void deliver(const std::optional<std::string>& label, std::string_view event, const OrderedJson&) override {
    if (event == kDeepLinkAuthEvent) labels.push_back(label.value_or("*"));
  }
  std::vector<std::string> labels;
};

// An accepted sign-in token goes to the main window's pages only, on both paths.
TEST(DeepLinks, TheSignInTokenReachesTheMainWindowOnly) {
  Desktop desktop;
  auto sink = std::make_shared<LabelLog>();
  desktop.app->set_page_event_sink(sink);
  auto flow = std::make_shared<commands::PendingAuthFlow>();
  desktop.app->manage<commands::PendingAuthFlow>(flow);

  // The link must carry the state the pending flow has just handed out; that is what sets it apart
  // from the refused links in the tests above. The second link uses the state of a new start
  // instead of repeating the first.
  auto state = *flow->start();
  handle_second_instance(*desktop.app, {{"quillora", "quillora://auth-callback?token=t1&state=" + state}, "/"});
  state = *flow->start();
  handle_deep_link_url(*desktop.app, {"deep-link://new-url",
                                      OrderedJson::array({"quillora://auth-callback?token=t2&state=" + state}), {}});
  EXPECT_EQ(sink->labels, (std::vector<std::string>{"main", "main"}));
}

// A link the first launch carried waits in the deep-link facility until the application
// listens for links, and is then handled like one that arrives later: without a pending
// sign-in it is refused and the main window comes forward.
TEST(DeepLinks, ALinkOfTheFirstLaunchIsDeliveredOnceListenedFor) {
  EXPECT_EQ(deep_links_in_arguments({"quillora", "--debug", "Quillora://auth-callback?token=t&state=s", "quillora://",
                                     "https://x"}),
            (std::vector<std::string>{"Quillora://auth-callback?token=t&state=s"}));
  EXPECT_TRUE(deep_links_in_arguments({"quillora://auth-callback?token=t&state=s"}).empty());  // the program path

  auto windows = std::make_shared<framework::fake::FakeWindows>();
  framework::AppBuilder builder({.use_default_main_context = false});
  // Added to the builder before build(), so the link is already waiting when the app comes into
  // being.
  builder.add_facility(make_deep_link_facility({"quillora://auth-callback?token=t&state=s"}));
  builder.manage<framework::Windows>(windows);
  auto app = *builder.build({"com.quillora.test", "Quillora"});
  std::vector<OrderedJson> delivered;
  // Subscribing to the event does not release the waiting link; the checks below hold until
  // listen_for_deep_link_urls is called.
  app->listen(std::string(kDeepLinkNewUrlEvent), [&](const framework::Event& event) { delivered.push_back(event.payload); });
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(windows->exists("main"));

  listen_for_deep_link_urls(*app);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], OrderedJson::array({"quillora://auth-callback?token=t&state=s"}));
  EXPECT_TRUE(windows->exists("main"));
  // A second delivery by hand must find nothing left, or the same link would be handled twice.
  app->state<LaunchDeepLinks>()->deliver(*app);  // once only
  EXPECT_EQ(delivered.size(), 1u);
}

// The real program's whole environment: its folders below `home`, its runtime folder.
std::map<std::string, std::string> program_env(const std::filesystem::path& home,
                                               const std::filesystem::path& runtime) {
  // There is no display variable, so a child that went on to build the application would end with
  // an error. The data folder is set to `home/data`, where both tests look for the log folder.
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"PATH", "/usr/bin:/bin"}};
}

// The real program launched while another instance runs: it hands over its arguments
// and ends with status 0 before the log starts, so the first instance's log is untouched.
TEST(DeepLinks, ASecondRealLaunchHandsOverAndLeavesTheLogAlone) {
  test_support::TempDir home;
  auto runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  // Replaces the permissions outright, leaving the folder to its owner alone, as a runtime folder
  // is required to be.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Claims the same folder the child derives from XDG_RUNTIME_DIR and the application identifier;
  // with any other path the child would find no running instance. A set `instance` means this
  // process became the first one.
  auto first = framework::SingleInstanceClaim::claim(runtime / std::string(paths::kAppIdentifier), {{"first"}, "/"});
  ASSERT_TRUE(first && first->instance);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> received;
  first->instance->listen([&](framework::SecondInstance launch) {
    std::lock_guard lock(mutex);
    received = launch.args;
    changed.notify_all();
  });
  auto log_dir = home.path() / "data" / std::string(paths::kAppIdentifier) / "logs";
  std::filesystem::create_directories(log_dir);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // child starts.
  std::ofstream(log_dir / "quillora.log") << "first instance's log\n";

  auto result =
      test_support::run_program({QUILLORA_BIN, "--toggle-transcription"}, program_env(home.path(), runtime));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::unique_lock lock(mutex);
  // The child may exit before the listener has run. The predicate covers both orders: arguments
  // that have already arrived end the wait at once, and otherwise it lasts 3 seconds at most.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(3), [&] { return !received.empty(); }));
  // The program path is handed over as the first argument, which is why the link and flag tables
  // above start with `quillora`.
  EXPECT_EQ(received, (std::vector<std::string>{QUILLORA_BIN, "--toggle-transcription"}));
  std::stringstream log;
  log << std::ifstream(log_dir / "quillora.log").rdbuf();
  EXPECT_EQ(log.str(), "first instance's log\n");
}

// The real program launched while another process holds the instance lock but does not
// answer: it ends with status 1 and says so, rather than start on the same data.
TEST(DeepLinks, ALaunchThatGetsNoAnswerEndsWithStatusOne) {
  test_support::TempDir home;
  auto runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto folder = runtime / std::string(paths::kAppIdentifier);
  ASSERT_TRUE(framework::prepare_private_folder(folder));
  // A directory takes the socket's name before the claim is made, so no socket can be bound there.
  // The claim still succeeds, which leaves an instance that holds the lock but cannot be reached.
  // The parent folder has to exist first, since create_directory makes one level only.
  std::filesystem::create_directory(folder / "instance.sock");
  auto first = framework::SingleInstanceClaim::claim(folder, {{"first"}, "/"});
  ASSERT_TRUE(first && first->instance);

  auto result =
      test_support::run_program({QUILLORA_BIN, "--toggle-transcription"}, program_env(home.path(), runtime));
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_THAT(result.err, testing::HasSubstr("Quillora is already running but does not answer"));
  // A missing log folder shows that the child gave up before it set up its log.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / std::string(paths::kAppIdentifier) / "logs"));
}

}  // namespace
}  // namespace quillora::shell
