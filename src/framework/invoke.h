#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"

namespace quillora::framework {

class App;

// What a page passed with a command call: a JSON value (normally an object of named
// arguments) or a raw byte body.
struct RawBytes {
  std::string bytes;
};
using InvokeBody = std::variant<Json, RawBytes>;

// Answers one pending page call exactly once, from any thread: a success value or an
// error value, each JSON with its members in the order they were written. Later answers are ignored. A reply dropped without an answer
// rejects the call, so that no page call is left pending forever.
class InvokeReply {
 public:
  using Sender = std::function<void(bool success, OrderedJson value)>;
  // A sender that also takes what must stay alive until the answer has reached the page
  // (the window host keeps it with a large answer until the page has read it).
  using KeepingSender = std::function<void(bool success, OrderedJson value, std::shared_ptr<void> keep)>;
  explicit InvokeReply(Sender sender) {
    if (sender)
      sender_ = [sender = std::move(sender)](bool success, OrderedJson value, std::shared_ptr<void>) {
        sender(success, std::move(value));
      };
  }
  explicit InvokeReply(KeepingSender sender) : sender_(std::move(sender)) {}
  ~InvokeReply() {
    if (!answered_.load()) reject(OrderedJson("the command ended without an answer"));
  }
  InvokeReply(const InvokeReply&) = delete;
  InvokeReply& operator=(const InvokeReply&) = delete;

  void resolve(OrderedJson value) { send(true, std::move(value), nullptr); }
  // Resolves with `value`, holding `keep` until the page has the answer.
  void resolve(OrderedJson value, std::shared_ptr<void> keep) { send(true, std::move(value), std::move(keep)); }
  void reject(OrderedJson value) { send(false, std::move(value), nullptr); }
  bool answered() const { return answered_.load(); }

 private:
  void send(bool success, OrderedJson value, std::shared_ptr<void> keep) {
    if (answered_.exchange(true)) return;
    if (sender_) sender_(success, std::move(value), std::move(keep));
  }
  KeepingSender sender_;
  std::atomic<bool> answered_{false};
};

// One command call from a page, as the framework delivers it.
struct Invoke {
  std::string command;  // exactly as the page sent it
  InvokeBody body;
  // The label of the window holding the calling web view, bound by the framework when
  // it created the view (never read from the page's message); none when the view
  // belongs to no window.
  std::optional<std::string> window_label;
  std::shared_ptr<App> app;
  std::shared_ptr<InvokeReply> reply;
};

// The application's command handler. Returns false, leaving the invoke unanswered, for
// a name it does not know; the framework then answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

// Names a page sent are cut to this many characters where an answer repeats them.
inline constexpr size_t kMaxNameInReply = 128;

// Hands one invoke to `handler` and answers "Command <name> not found" when it
// declines the name (the name cut to kMaxNameInReply characters).
void dispatch_invoke(const InvokeHandler& handler, Invoke invoke);

}  // namespace quillora::framework
