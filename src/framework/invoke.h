#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "core/result.h"

namespace quillora::framework {

class App;

// What a page passed with a command call: a JSON value (normally an object of named
// arguments) or a raw byte body.
struct RawBytes {
  std::string bytes;
};
using InvokeBody = std::variant<Json, RawBytes>;

// A text answer made while it is sent (a file's bytes as base64), never held whole: the
// content of a JSON string, in bytes that need no escape.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // The next bytes, at most `size`, into `out`; 0 at the end; an error when it cannot go on.
  virtual Result<size_t> read(char* out, size_t size) = 0;
};

// What comes with an answer besides its value.
struct AnswerHold {
  std::shared_ptr<void> keep;            // held until the page has the answer
  std::shared_ptr<AnswerSource> source;  // set: the answer is this text, made as it is sent
};

// The whole text of a source, for a receiver that takes values only.
Result<std::string> read_whole(AnswerSource& source);

// Answers one pending page call exactly once, from any thread: a success value or an
// error value, each JSON with its members in the order they were written. Later answers are ignored. A reply dropped without an answer
// rejects the call, so that no page call is left pending forever.
class InvokeReply {
 public:
  using Sender = std::function<void(bool success, OrderedJson value)>;
  // A sender that also takes what must stay alive until the answer has reached the page
  // (the window host keeps it with a large answer until the page has read it).
  using KeepingSender = std::function<void(bool success, OrderedJson value, AnswerHold hold)>;
  // A sender of values only: a streamed answer reaches it read whole.
  explicit InvokeReply(Sender sender) {
    if (sender)
      sender_ = [sender = std::move(sender)](bool success, OrderedJson value, AnswerHold hold) {
        if (hold.source) {
          auto text = read_whole(*hold.source);
          if (!text) return sender(false, OrderedJson(text.error().message));
          return sender(true, OrderedJson(std::move(*text)));
        }
        sender(success, std::move(value));
      };
  }
  explicit InvokeReply(KeepingSender sender) : sender_(std::move(sender)) {}
  ~InvokeReply() {
    if (!answered_.load()) reject(OrderedJson("the command ended without an answer"));
  }
  InvokeReply(const InvokeReply&) = delete;
  InvokeReply& operator=(const InvokeReply&) = delete;

  void resolve(OrderedJson value) { send(true, std::move(value), {}); }
  // Resolves with `value`, holding `keep` until the page has the answer.
  void resolve(OrderedJson value, std::shared_ptr<void> keep) { send(true, std::move(value), {std::move(keep), nullptr}); }
  // Resolves with the text `source` makes as it is sent, holding `keep` until then.
  void resolve_streamed(std::shared_ptr<AnswerSource> source, std::shared_ptr<void> keep = nullptr) {
    send(true, OrderedJson(), {std::move(keep), std::move(source)});
  }
  void reject(OrderedJson value) { send(false, std::move(value), {}); }
  bool answered() const { return answered_.load(); }

 private:
  void send(bool success, OrderedJson value, AnswerHold hold) {
    if (answered_.exchange(true)) return;
    if (sender_) sender_(success, std::move(value), std::move(hold));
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
