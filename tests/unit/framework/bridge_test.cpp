/*
 * Tests the bridge between a web page and the application. Messages go in through
 * handle_bridge_message with the window's label, page address and token, and end in a reply
 * holding a success flag and a JSON value; foreign, malformed or oversized ones must be refused
 * before the command handler sees them, and page events must also pass two access rules. Other
 * tests cover the way back: answer texts built whole or read in pieces, the tickets a page fetches
 * them by, the per-view script and event messages. Many message tests share make_app, with Seen
 * recording what reached the handler and Answers what was replied.
 */
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/answer_text.h"
#include "framework/app.h"
#include "framework/page_bridge.h"

namespace quillora::framework {
namespace {

// A page of the application's own origin. The address only has to belong to that origin; which
// window is calling is told by the label passed beside it.
constexpr const char* kPage = "quillora-app://localhost/src/overlay/index.html";
constexpr const char* kToken = "0123abcd";  // the web view's secret, as every test message carries it

// Shared between the test and the handler stored in the app. The handler runs inside
// handle_bridge_message, so tests read the record once that call has returned.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> invokes;  // command, label
  // Kept to check what the handler gets when a message has no arguments.
  Json last_body;
};

// A command handler of the test's own: "echo" answers at once, "later" from another
// thread; anything else is declined.
std::shared_ptr<App> make_app(std::shared_ptr<Seen> seen) {
  AppBuilder builder({.use_default_main_context = false});
  builder.invoke_handler([seen](Invoke& invoke) {
    {
      // The inner block releases the lock before the command is answered, so the reply's callback
      // does not run under it.
      std::lock_guard lock(seen->mutex);
      seen->invokes.emplace_back(invoke.command, invoke.window_label);
      seen->last_body = std::get<Json>(invoke.body);
    }
    if (invoke.command == "echo") {
      invoke.reply->resolve(std::get<Json>(invoke.body));
      return true;
    }
    if (invoke.command == "later") {
      // The thread takes its own shared copy of the reply, which keeps it alive after the handler
      // returns. Without that copy the reply would be destroyed unanswered, and so be rejected
      // before the thread could answer.
      std::thread([reply = invoke.reply] {
        reply->reject(Json("late failure"));
        reply->resolve(Json("ignored second answer"));
      }).detach();
      return true;
    }
    // Declined: the caller gets the "not found" error.
    return false;
  });
  // Like the application's table: only "main" may emit.
  builder.facility_access([](std::string_view operation,
                             const std::optional<std::string>& label) -> std::optional<std::string> {
    // An empty result allows the operation, and a string is the refusal sent to the page. An
    // unknown window has no label, which does not equal "main", so it is refused as well.
    if (operation == "event|emit" && label == "main") return std::nullopt;
    return "Command " + std::string(operation) + " not allowed by ACL";
  });
  // A second rule, on the event's name: a page event has to pass both this one and the window's
  // rule above.
  builder.page_event_access([](std::string_view name) -> std::optional<std::string> {
    if (name == "desktop-ui-ready") return std::nullopt;
    return "reserved " + std::string(name);
  });
  auto app = builder.build({"com.quillora.test", "Quillora"});
  EXPECT_TRUE(app);
  return *app;
}

// Collects each answer, so that a second one shows up as a list of two. The callback returned by
// reply() points back to this object, which has to outlive it.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, Json>> list;
  std::promise<void> first;
  BridgeReply reply() {
    return [this](bool success, Json value) {
      // An answer can arrive on a thread other than the test's.
      std::lock_guard lock(mutex);
      list.emplace_back(success, std::move(value));
      // Only the first answer sets the promise, as setting it twice throws; a surplus answer is
      // then caught by the test's count.
      if (list.size() == 1) first.set_value();
    };
  }
};

// The answer's text is what the parser would write, whether it was built around a plain
// text in place or written out.
TEST(PageBridge, AnswerTextsParseBackToTheAnswer) {
  // Plain text, text that needs escapes, a character of two bytes, null, an object, and a string
  // that is not valid UTF-8.
  const OrderedJson values[] = {OrderedJson("QUJD+/=="), OrderedJson(""), OrderedJson("quote \" and \\ and \n"),
                                OrderedJson("é"), OrderedJson(nullptr), OrderedJson{{"a", 1}}, OrderedJson("bad \xff")};
  for (const bool success : {true, false}) {
    for (const auto& value : values) {
      const std::string text = bridge_answer_text(success, value);
      auto parsed = parse_ordered_json(text);
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ((*parsed)["ok"], success) << text;
      // The byte 0xFF cannot stand in UTF-8 and is written as the replacement character U+FFFD,
      // bytes EF BF BD. The parsed value therefore differs from the one put in and needs an
      // expectation of its own.
      if (value.is_string() && value.get<std::string>() == "bad \xff")
        EXPECT_EQ((*parsed)["value"], "bad \xEF\xBF\xBD");
      else
        EXPECT_EQ((*parsed)["value"], value) << text;
    }
  }
  // The parsed comparisons would accept other spacing or member order; this fixes the exact text.
  EXPECT_EQ(bridge_answer_text(true, OrderedJson("QUJD")), R"({"ok":true,"value":"QUJD"})");
}

// An answer the page reads from the origin is the same text as the reply would carry,
// whatever the pieces it is read in.
TEST(PageBridge, FetchedAnswersReadAsTheRepliesText) {
  // The object's text of 300000 characters is longer than the largest read, and its quotes and
  // line break need escapes near the very end.
  const OrderedJson values[] = {OrderedJson("QUJD+/=="), OrderedJson(""), OrderedJson(nullptr),
                                OrderedJson{{"id", 7}, {"text", std::string(300000, 'w') + "\"quoted\"\n"}},
                                OrderedJson::array({1, "two", OrderedJson::object()}), OrderedJson("bad \xff")};
  for (const bool success : {true, false}) {
    for (const auto& value : values) {
      // Reads of one byte put a boundary inside each escape and each multi-byte character, reads
      // of 5 cut at uneven places, and 8192 holds the short answers in a single read.
      for (size_t size : {1, 5, 8192}) {
        AnswerText answer(success, value);
        std::string text, buffer(size, '\0');
        while (size_t n = answer.read(buffer.data(), size)) text.append(buffer, 0, n);
        EXPECT_EQ(text, bridge_answer_text(success, value)) << value.dump().substr(0, 60) << " in pieces of " << size;
      }
    }
  }
}

// A text made as it is sent: a piece at a time, as the reply would carry it whole; a
// source that fails stops the text with its reason.
class Pieces final : public AnswerSource {
 public:
  // Each piece must hold at least one byte: for an empty one read() would return 0, which means
  // the end of the text.
  Pieces(std::vector<std::string> pieces, bool fails) : pieces_(std::move(pieces)), fails_(fails) {}
  Result<size_t> read(char* out, size_t size) override {
    // The failure comes only after all the pieces have been handed out, so a reader has already
    // received good bytes when it learns of it.
    if (next_ == pieces_.size()) {
      if (fails_) return fail("the disk went away");
      return size_t{0};
    }
    const std::string& piece = pieces_[next_];
    // One read does not cross into the next piece, so it may return less than was asked for. With
    // "QUJD" and a size of 3, the first read gives 3 bytes and the second gives 1, then moves on
    // to the next piece.
    const size_t n = std::min(size, piece.size() - at_);
    std::memcpy(out, piece.data() + at_, n);
    if ((at_ += n) == piece.size()) ++next_, at_ = 0;
    return n;
  }

 private:
  std::vector<std::string> pieces_;
  bool fails_;
  // Index of the current piece and the offset of its first unread byte; the offset returns to 0
  // whenever the index advances.
  size_t next_ = 0, at_ = 0;
};

// Covers both ways a streamed value is used: read as text through AnswerText, and collected into
// one value by resolve_streamed.
TEST(PageBridge, AnswersMadeAsTheyAreSentReadAsTheWholeValue) {
  const std::vector<std::string> pieces{"QUJD", std::string(100000, 'A'), "+/=="};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  // The source's short reads and these buffer sizes cut the text at different places, and neither
  // may show in the result.
  for (size_t size : {1, 3, 8192}) {
    AnswerText answer(std::make_shared<Pieces>(pieces, false));
    std::string text, buffer(size, '\0');
    while (size_t n = answer.read(buffer.data(), size)) text.append(buffer, 0, n);
    EXPECT_EQ(text, bridge_answer_text(true, OrderedJson(whole))) << size;
    // A read of 0 ends the loop for a finished text and for a failed one alike; failure() is what
    // tells them apart.
    EXPECT_EQ(answer.failure(), "");
  }
  AnswerText failing(std::make_shared<Pieces>(pieces, true));
  std::string buffer(8192, '\0');
  // The bytes read before the failure are not compared; only the end and its reason matter here.
  while (failing.read(buffer.data(), buffer.size()) > 0) {
  }
  EXPECT_EQ(failing.failure(), "the disk went away");

  // A receiver of values only gets the whole text, or the failure as the call's error.
  for (const bool fails : {false, true}) {
    std::optional<std::pair<bool, OrderedJson>> got;
    InvokeReply reply([&](bool success, OrderedJson value) { got.emplace(success, std::move(value)); });
    // The result is checked straight after this call, so the source has to be read to its end and
    // the reply called before it returns.
    reply.resolve_streamed(std::make_shared<Pieces>(pieces, fails));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, !fails);
    // On failure the pieces already read are discarded and the reason alone is the value.
    EXPECT_EQ(got->second, OrderedJson(fails ? std::string("the disk went away") : whole));
  }
}

// A page reads an answer by its ticket only: exactly the 32 hex digits a ticket has,
// under the answers' own path.
TEST(PageBridge, AnswerPathsNameOnlyATicket) {
  const std::string ticket = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(bridge_answer_ticket(bridge_answer_path(ticket)), ticket);
  // Among these are 31 digits, 33 digits, upper-case digits, a path that climbs out of the folder,
  // and a folder whose name differs by one letter.
  const std::string refused[] = {"/__bridge/answer/", "/__bridge/answer/0123456789abcdef0123456789abcde",
                                 "/__bridge/answer/0123456789abcdef0123456789abcdef0",
                                 "/__bridge/answer/0123456789ABCDEF0123456789abcdef",
                                 "/__bridge/answer/../../desktop/index.html", "/desktop/index.html",
                                 "/__bridge/answers/0123456789abcdef0123456789abcdef"};
  for (const auto& path : refused) EXPECT_EQ(bridge_answer_ticket(path), "") << path;
  // Instead of the value, the reply carries an object naming the ticket to fetch it by.
  EXPECT_EQ(parse_json(bridge_fetch_reply(ticket)).value(), (Json{{"fetch", ticket}}));
}

// What a command keeps alive with its answer reaches the window host's reply, and is let
// go once a reply that does not keep it has been called.
TEST(PageBridge, WhatAnAnswerKeepsReachesTheReply) {
  AppBuilder builder({.use_default_main_context = false});
  auto held = std::make_shared<int>(1);
  // A weak pointer shows whether anything still owns the value without keeping it alive itself.
  std::weak_ptr<int> watch = held;
  // Captured by reference and moved out, so after the call the test owns nothing and the value
  // lives only as long as the reply's side holds it.
  builder.invoke_handler([&held](Invoke& invoke) {
    invoke.reply->resolve(OrderedJson("value"), std::move(held));
    return true;
  });
  auto app = *builder.build({"com.quillora.test", "Quillora"});
  std::shared_ptr<void> kept;
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"invoke","cmd":"keep"})",
                        KeepingBridgeReply([&](bool success, OrderedJson value, AnswerHold hold) {
                          EXPECT_TRUE(success);
                          EXPECT_EQ(value, OrderedJson("value"));
                          // Taking the hold is what makes this reply a keeping one; the value then
                          // lives until `kept` is reset.
                          kept = std::move(hold.keep);
                        }));
  EXPECT_FALSE(watch.expired());
  kept.reset();
  // Nothing else, such as the app or the finished call, may have kept a share.
  EXPECT_TRUE(watch.expired());

  // The first call moved the pointer away, so it is filled again for the same handler.
  held = std::make_shared<int>(2);
  watch = held;
  // This callback takes no hold, so the value has to be released by the time the call returns.
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"invoke","cmd":"keep"})",
                        [](bool, OrderedJson) {});
  EXPECT_TRUE(watch.expired());
}

// The arguments claim to come from "main" while the host passes "recording_overlay". The handler
// must see the host's label; the claimed ones are ordinary arguments.
TEST(PageBridge, InvokesCarryTheBoundLabelNeverTheMessagesOwn) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  Answers answers;
  handle_bridge_message(*app, std::string("recording_overlay"), kPage, kToken,
                        R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":{"windowLabel":"main","label":"main","x":1}})",
                        answers.reply());
  ASSERT_EQ(seen->invokes.size(), 1u);
  EXPECT_EQ(seen->invokes[0].second, "recording_overlay");
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].first);
  EXPECT_EQ(answers.list[0].second["x"], 1) << "the arguments reach the handler unchanged";

  // Also sent from another page of the same origin, which is accepted like the first.
  Answers none;
  handle_bridge_message(*app, std::string("main"), "quillora-app://localhost/desktop/index.html", kToken,
                        R"({"token":"0123abcd","kind":"invoke","cmd":"echo"})", none.reply());
  EXPECT_EQ(seen->last_body, Json::object()) << "missing arguments are an empty object";
}

// Covers a command the handler declines and one answered later from another thread, which tries to
// answer twice.
TEST(PageBridge, EveryCallIsAnsweredExactlyOnce) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);

  Answers unknown;
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"invoke","cmd":"nope","args":{}})",
                        unknown.reply());
  ASSERT_EQ(unknown.list.size(), 1u);
  EXPECT_EQ(unknown.list[0], std::make_pair(false, Json("Command nope not found")));

  Answers later;
  auto arrived = later.first.get_future();
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"invoke","cmd":"later","args":{}})",
                        later.reply());
  // The wait has a limit so that a lost answer fails the test instead of hanging it.
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Leaves time for the thread's second answer to arrive, in case it was not ignored.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The answer came from another thread, so the list is read under its lock.
  std::lock_guard lock(later.mutex);
  ASSERT_EQ(later.list.size(), 1u);
  EXPECT_EQ(later.list[0], std::make_pair(false, Json("late failure")));
}

TEST(PageBridge, RefusesForeignPagesAndMalformedMessages) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  // The first three vary the page, the next six the shape of the message, and then come the token
  // and number cases. The second address starts with the text of the application's origin, so
  // comparing a mere prefix would let it in.
  const std::pair<const char*, const char*> cases[] = {
      {"https://evil.example/", R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":{}})"},
      {"quillora-app://localhost.evil.example/", R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":{}})"},
      {"", R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, "not json"},
      {kPage, R"(["invoke","echo"])"},
      {kPage, R"({"token":"0123abcd","kind":"invoke","cmd":7})"},
      {kPage, R"({"token":"0123abcd","kind":"invoke"})"},
      {kPage, R"({"token":"0123abcd","kind":"emit","event":""})"},
      {kPage, R"({"token":"0123abcd","kind":"call","cmd":"echo"})"},
      // Another frame of the page: no token, a wrong one, one of another type.
      {kPage, R"({"kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, R"({"token":"0123abce","kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, R"({"token":"0123abcd0","kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, R"({"token":["0123abcd"],"kind":"invoke","cmd":"echo","args":{}})"},
      {kPage, R"({"token":"","kind":"emit","event":"desktop-ui-ready"})"},
      // A number beyond double range is a malformed message, not the end of the process.
      {kPage, R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":{"x":1e400}})"},
  };
  for (auto [page, message] : cases) {
    Answers answers;
    handle_bridge_message(*app, std::string("main"), page, kToken, message, answers.reply());
    // Even text that is not JSON gets its one answer, so the page's call does not stay open.
    ASSERT_EQ(answers.list.size(), 1u) << page << " " << message;
    EXPECT_FALSE(answers.list[0].first) << page << " " << message;
  }
  EXPECT_TRUE(seen->invokes.empty()) << "nothing reached the command handler";
}

// Arguments and payloads nested past the JSON bound, and messages past the size limit,
// are refused before anything copies them; a message as deep as the bound still runs.
TEST(PageBridge, RefusesMessagesTooDeepOrTooLarge) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  // Valid JSON of the given number of nested arrays: 2 gives "[[]]". Any refusal is then due to
  // the depth and not to a syntax error.
  auto deep = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string head = R"({"token":"0123abcd","kind":"invoke","cmd":"echo","args":)";
  std::string huge = head + "\"";
  // The string alone is as long as the limit, so together with the text around it the message
  // exceeds it.
  huge.append(kMaxBridgeMessageBytes, 'a');
  huge += "\"}";
  struct Case {
    const char* name;
    std::string message;
    // Empty when the message is to be accepted.
    std::optional<std::string> refusal;
  };
  // The message and its arguments object are two levels themselves, so "kMaxJsonDepth - 2" arrays
  // inside them reach the bound exactly. The deep event uses a name and window that the rules
  // allow, so depth is the only ground for refusing it.
  const Case cases[] = {
      {"args at the bound", head + "{\"x\":" + deep(kMaxJsonDepth - 2) + "}}", std::nullopt},
      {"args past the bound", head + deep(200'000) + "}", "Malformed bridge message"},
      {"payload past the bound",
       R"({"token":"0123abcd","kind":"emit","event":"desktop-ui-ready","payload":)" + deep(200'000) + "}",
       "Malformed bridge message"},
      {"past the size limit", std::move(huge), std::string(kBridgeMessageTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    handle_bridge_message(*app, std::string("main"), kPage, kToken, c.message, answers.reply());
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0].first, !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(answers.list[0].second, Json(*c.refusal));
    }
  }
  // Only the message at the bound reached the handler.
  EXPECT_EQ(seen->invokes.size(), 1u);
}

// "main" and this event name pass both access rules. The listener has been called by the time the
// message is handled, and an explicit null payload is delivered as null.
TEST(PageBridge, PageEventsReachTheApplicationsListeners) {
  auto app = make_app(std::make_shared<Seen>());
  std::vector<Json> got;
  app->listen("desktop-ui-ready", [&](const Event& e) { got.push_back(e.payload); });
  Answers answers;
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"emit","event":"desktop-ui-ready","payload":null})",
                        answers.reply());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].is_null());
  EXPECT_EQ(answers.list.at(0).first, true);
}

// A page's first listener of an event reaches the application with the page's window;
// a notice without an event name, or from no known window, reaches nothing.
TEST(PageBridge, APagesFirstListenerOfAnEventIsToldToTheApplication) {
  std::vector<std::pair<std::string, std::string>> told;
  // Built without make_app because it needs a listen handler. No access rules are installed, and
  // well-formed notices are accepted all the same.
  AppBuilder builder({.use_default_main_context = false});
  builder.page_listen_handler([&](App&, const PageListen& l) { told.emplace_back(l.label, l.event); });
  auto app = *builder.build({"com.quillora.test", "Quillora"});
  // The last case is accepted but not passed on: without a label there is no window to name.
  // Acceptance and delivery are therefore checked separately.
  const struct {
    std::optional<std::string> label;
    const char* message;
    bool accepted;
  } cases[] = {
      {"agent_overlay", R"({"token":"0123abcd","kind":"listen","event":"agent-response"})", true},
      {"agent_overlay", R"({"token":"0123abcd","kind":"listen","event":""})", false},
      {"agent_overlay", R"({"token":"0123abcd","kind":"listen"})", false},
      {std::nullopt, R"({"token":"0123abcd","kind":"listen","event":"agent-response"})", true},
  };
  for (const auto& c : cases) {
    Answers answers;
    handle_bridge_message(*app, c.label, kPage, kToken, c.message, answers.reply());
    ASSERT_EQ(answers.list.size(), 1u) << c.message;
    EXPECT_EQ(answers.list[0].first, c.accepted) << c.message;
  }
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"agent_overlay", "agent-response"}}));
}

TEST(PageBridge, PageEventsFollowTheWindowsAccessRule) {
  auto app = make_app(std::make_shared<Seen>());
  int heard = 0;
  app->listen("desktop-ui-ready", [&](const Event&) { ++heard; });
  // Neither another window nor an unknown one may emit, even though the event's name is one that
  // pages are allowed to send.
  for (std::optional<std::string> label : {std::optional<std::string>("recording_overlay"), std::optional<std::string>()}) {
    Answers answers;
    handle_bridge_message(*app, label, kPage, kToken, R"({"token":"0123abcd","kind":"emit","event":"desktop-ui-ready"})", answers.reply());
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_EQ(answers.list[0], std::make_pair(false, Json("Command event|emit not allowed by ACL")));
  }
  EXPECT_EQ(heard, 0);

  // With no rules installed at all, the default is to refuse, even for "main".
  AppBuilder bare({.use_default_main_context = false});
  auto without_rules = *bare.build({"com.quillora.test", "Quillora"});
  Answers refused;
  handle_bridge_message(*without_rules, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"emit","event":"x"})", refused.reply());
  EXPECT_FALSE(refused.list.at(0).first) << "no rule installed: nothing is allowed";
}

// Both tokens are empty here and would compare equal, so a view without a token needs a refusal of
// its own.
TEST(PageBridge, AViewWithoutATokenAcceptsNoMessage) {
  auto seen = std::make_shared<Seen>();
  auto app = make_app(seen);
  Answers answers;
  handle_bridge_message(*app, std::string("main"), kPage, "", R"({"token":"","kind":"invoke","cmd":"echo"})",
                        answers.reply());
  EXPECT_FALSE(answers.list.at(0).first);
  EXPECT_TRUE(seen->invokes.empty());
}

// "main" may emit, so these refusals come from the rule on event names, whose text is returned to
// the page unchanged.
TEST(PageBridge, PagesCannotSendTheApplicationsOwnEvents) {
  auto app = make_app(std::make_shared<Seen>());
  int heard = 0;
  // Listening to the refused names as well means that a delivery despite the refusal would be
  // counted.
  for (const char* name : {"deep-link://new-url", "settings-changed", "desktop-ui-ready"})
    app->listen(name, [&](const Event&) { ++heard; });
  for (const char* name : {"deep-link://new-url", "settings-changed"}) {
    Answers answers;
    const std::string message =
        std::string(R"({"token":"0123abcd","kind":"emit","event":")") + name + R"(","payload":"x"})";
    handle_bridge_message(*app, std::string("main"), kPage, kToken, message, answers.reply());
    EXPECT_EQ(answers.list.at(0), std::make_pair(false, Json("reserved " + std::string(name))));
  }
  EXPECT_EQ(heard, 0);

  AppBuilder bare({.use_default_main_context = false});
  // Allows each window operation, which leaves the missing rule on event names as the only reason
  // to refuse.
  bare.facility_access([](std::string_view, const std::optional<std::string>&) { return std::nullopt; });
  auto without_rule = *bare.build({"com.quillora.test", "Quillora"});
  Answers refused;
  handle_bridge_message(*without_rule, std::string("main"), kPage, kToken,
                        R"({"token":"0123abcd","kind":"emit","event":"desktop-ui-ready"})", refused.reply());
  EXPECT_EQ(refused.list.at(0),
            std::make_pair(false, Json("Event desktop-ui-ready is reserved for the application")))
      << "no rule installed: no page event is allowed";
}

// The cut counts characters, not bytes: the 300 two-byte characters come back as 128, which is 256
// bytes. A cut at 128 bytes would leave only 64 of them.
TEST(PageBridge, UnknownCommandNamesComeBackCutTo128Characters) {
  auto app = make_app(std::make_shared<Seen>());
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\u00e9";  // "é": two bytes each
  Answers answers;
  handle_bridge_message(*app, std::string("main"), kPage, kToken,
                        R"({"token":"0123abcd","kind":"invoke","cmd":")" + long_name + R"("})", answers.reply());
  std::string expected = "Command ";
  for (int i = 0; i < 128; ++i) expected += "\xc3\xa9";
  expected += " not found";
  EXPECT_EQ(answers.list.at(0), std::make_pair(false, Json(expected)));

  // A name below the limit comes back whole.
  Answers short_name;
  handle_bridge_message(*app, std::string("main"), kPage, kToken, R"({"token":"0123abcd","kind":"invoke","cmd":"x"})",
                        short_name.reply());
  EXPECT_EQ(short_name.list.at(0), std::make_pair(false, Json("Command x not found")));
}

// Tokens are 32 lower-case hex digits and differ between two calls.
TEST(PageBridge, EachViewGetsItsOwnTokenInItsScriptOnly) {
  auto first = make_bridge_token();
  auto second = make_bridge_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string script = bridge_user_script(*first);
  EXPECT_THAT(script, testing::HasSubstr("const token = \"" + *first + "\";"));
  // Everything but hex digits is dropped from the token: "ab", then "a" and "e" from "alert", then
  // "1" give "abae1". No quote is left that could close the string in the script.
  EXPECT_THAT(bridge_user_script("ab\";alert(1);//"), testing::HasSubstr("const token = \"abae1\";"))
      << "only hex digits reach the script";
}

// The payload contains a quote and brackets that would end a call if pasted into script text.
// Written as JSON they are escaped, and parsing gives back the same string.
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
