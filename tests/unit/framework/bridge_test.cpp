#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/page_bridge.h"

namespace quillora::framework {
namespace {

constexpr const char* kPage = "quillora-app://localhost/src/overlay/index.html";

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> invokes;  // command, label
  Json last_body;
};

// A command handler of the test's own: "echo" answers at once, "later" from another
// thread; anything else is declined.
std::shared_ptr<App> make_app(std::shared_ptr<Seen> seen) {
  AppBuilder builder({.use_default_main_context = false});
  builder.invoke_handler([seen](Invoke& invoke) {
    {
      std::lock_guard lock(seen->mutex);
      seen->invokes.emplace_back(invoke.command, invoke.window_label);
      seen->last_body = std::get<Json>(invoke.body);
    }
    if (invoke.command == "echo") {
      invoke.reply->resolve(std::get<Json>(invoke.body));
      return true;
    }
    if (invoke.command == "later") {
      std::thread([reply = invoke.reply] {
        reply->reject(Json("late failure"));
        reply->resolve(Json("ignored second answer"));
      }).detach();
      return true;
    }
    return false;
  });
  // Like the application's table: only "main" may emit.
  builder.facility_access([](std::string_view operation,
                             const std::optional<std::string>& label) -> std::optional<std::string> {
    if (operation == "event|emit" && label == "main") return std::nullopt;
    return "Command " + std::string(operation) + " not allowed by ACL";
  });
  auto app = builder.build({"com.quillora.test", "Quillora"});
  EXPECT_TRUE(app);
  return *app;
}

struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, Json>> list;
  std::promise<void> first;
  BridgeReply reply() {
    return [this](bool success, Json value) {
      std::lock_guard lock(mutex);
      list.emplace_back(success, std::move(value));
      if (list.size() == 1) first.set_value();
    };
  }
};

TEST(PageBridge, InvokesCarryTheBoundLabelNeverTheMessagesOwn) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  Answers answers;
  handle_bridge_message(*app, std::string("recording_overlay"), kPage,
                        R"({"kind":"invoke","cmd":"echo","args":{"windowLabel":"main","label":"main","x":1}})",
                        answers.reply());
  ASSERT_EQ(seen->invokes.size(), 1u);
  EXPECT_EQ(seen->invokes[0].second, "recording_overlay");
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].first);
  EXPECT_EQ(answers.list[0].second["x"], 1) << "the arguments reach the handler unchanged";

  Answers none;
  handle_bridge_message(*app, std::string("main"), "quillora-app://localhost/desktop/index.html",
                        R"({"kind":"invoke","cmd":"echo"})", none.reply());
  EXPECT_EQ(seen->last_body, Json::object()) << "missing arguments are an empty object";
}

TEST(PageBridge, EveryCallIsAnsweredExactlyOnce) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);

  Answers unknown;
  handle_bridge_message(*app, std::string("main"), kPage, R"({"kind":"invoke","cmd":"nope","args":{}})",
                        unknown.reply());
  ASSERT_EQ(unknown.list.size(), 1u);
  EXPECT_EQ(unknown.list[0], std::make_pair(false, Json("Command nope not found")));

  Answers later;
  auto arrived = later.first.get_future();
  handle_bridge_message(*app, std::string("main"), kPage, R"({"kind":"invoke","cmd":"later","args":{}})",
                        later.reply());
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(later.mutex);
  ASSERT_EQ(later.list.size(), 1u);
  EXPECT_EQ(later.list[0], std::make_pair(false, Json("late failure")));
}

TEST(PageBridge, RefusesForeignPagesAndMalformedMessages) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  const std::pair<const char*, const char*> cases[] = {
      {"https://evil.example/", R"({"kind":"invoke","cmd":"echo","args":{}})"},
      {"quillora-app://localhost.evil.example/", R"({"kind":"invoke","cmd":"echo","args":{}})"},
      {"", R"({"kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, "not json"},
      {kPage, R"(["invoke","echo"])"},
      {kPage, R"({"kind":"invoke","cmd":7})"},
      {kPage, R"({"kind":"invoke"})"},
      {kPage, R"({"kind":"emit","event":""})"},
      {kPage, R"({"kind":"call","cmd":"echo"})"},
  };
  for (auto [page, message] : cases) {
    Answers answers;
    handle_bridge_message(*app, std::string("main"), page, message, answers.reply());
    ASSERT_EQ(answers.list.size(), 1u) << page << " " << message;
    EXPECT_FALSE(answers.list[0].first) << page << " " << message;
  }
  EXPECT_TRUE(seen->invokes.empty()) << "nothing reached the command handler";
}

TEST(PageBridge, PageEventsReachTheApplicationsListeners) {
  auto app = make_app(std::make_shared<Seen>());
  std::vector<Json> got;
  app->listen("desktop-ui-ready", [&](const Event& e) { got.push_back(e.payload); });
  Answers answers;
  handle_bridge_message(*app, std::string("main"), kPage, R"({"kind":"emit","event":"desktop-ui-ready","payload":null})",
                        answers.reply());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].is_null());
  EXPECT_EQ(answers.list.at(0).first, true);
}

TEST(PageBridge, PageEventsFollowTheWindowsAccessRule) {
  auto app = make_app(std::make_shared<Seen>());
  int heard = 0;
  app->listen("desktop-ui-ready", [&](const Event&) { ++heard; });
  for (std::optional<std::string> label : {std::optional<std::string>("recording_overlay"), std::optional<std::string>()}) {
    Answers answers;
    handle_bridge_message(*app, label, kPage, R"({"kind":"emit","event":"desktop-ui-ready"})", answers.reply());
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0], std::make_pair(false, Json("Command event|emit not allowed by ACL")));
  }
  EXPECT_EQ(heard, 0);

  AppBuilder bare({.use_default_main_context = false});
  auto without_rules = *bare.build({"com.quillora.test", "Quillora"});
  Answers refused;
  handle_bridge_message(*without_rules, std::string("main"), kPage, R"({"kind":"emit","event":"x"})", refused.reply());
  EXPECT_FALSE(refused.list.at(0).first) << "no rule installed: nothing is allowed";
}

TEST(PageBridge, EventsTravelAsJsonData) {
  std::string message = bridge_event_message("agent-response", Json{{"response", "\"); alert(1); (\""}});
  auto parsed = parse_json(message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["event"], "agent-response");
  EXPECT_EQ((*parsed)["payload"]["response"], "\"); alert(1); (\"");
  EXPECT_THAT(std::string(bridge_event_function()), testing::Not(testing::HasSubstr("agent-response")))
      << "the script text is fixed; the event is its argument";
}

}  // namespace
}  // namespace quillora::framework
