/*
 * Talks to an Ollama installation in two ways: over HTTP to list models and warm one up, and
 * through its command-line program to start the service and pull a model. Status checks turn
 * whatever comes back into one JSON shape for the pages. A pull runs as a child process whose
 * output is read line by line and passed on as progress events, and its exit code then decides
 * between success and failure. Nothing is stored between calls; the configuration names the origin
 * and the program each time.
 */
#include "llm/ollama_control.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/http_client.h"
#include "core/log.h"
#include "core/page_events.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/child_process.h"

namespace quillora::llm {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::commands::ollama";

std::string program_of(const OllamaConfig& config) { return config.program.empty() ? "ollama" : config.program; }

// The payload type is taken from the event alone; that is what lets callers pass a braced list
// such as {pct, label}, from which no type could be deduced.
template <typename P>
void emit(EventSink* events, const Event<P>& event, const std::type_identity_t<P>& payload) {
  if (events) events->emit(event, payload);
}

void emit_progress(EventSink* events, int pct, const std::string& label) {
  emit(events, page_events::kOllamaPullProgress, {pct, label});
}

// The shape matches the other two status answers, with `reason` null, so a page reads the same
// three fields in each case.
OrderedJson unavailable() {
  return OrderedJson{{"available", false}, {"models", OrderedJson::array()}, {"reason", nullptr}};
}

// Ollama answered, but we take no model from its answer: the user is told why.
OrderedJson answered_without_models(std::string_view reason) {
  return OrderedJson{{"available", true}, {"models", OrderedJson::array()}, {"reason", std::string(reason)}};
}

}  // namespace

// One unusable entry spoils the whole list: `problem` is set, the models gathered so far are
// dropped, and the answer still says available, with a reason. Only a status outside 200-299
// counts as unavailable.
OrderedJson ollama_status_from_reply(long status, std::string_view body) {
  if (status < 200 || status > 299) {
    std::string reason(http::reason_phrase(status));
    log::debug(kTarget, "Ollama responded with status {}{}{}", status, reason.empty() ? "" : " ", reason);
    return unavailable();
  }
  auto parsed = parse_json(body);
  std::string problem;
  OrderedJson models = OrderedJson::array();
  if (!parsed) {
    problem = parsed.error().message;
  } else if (!parsed->is_object() || !parsed->contains("models") || !(*parsed)["models"].is_array()) {
    problem = "missing field `models`";
  } else {
    for (const auto& raw : (*parsed)["models"]) {
      if (!raw.is_object() || !raw.contains("name") || !raw["name"].is_string()) {
        problem = "missing field `name`";
        break;
      }
      float size_gb = 0.0f;
      // A missing or null size is accepted and shown as 0; a negative or fractional one is
      // refused. The divisor is 2^30, so 4294967296 bytes become 4.0.
      if (raw.contains("size") && !raw["size"].is_null()) {
        if (!raw["size"].is_number_unsigned()) {
          problem = "invalid type for `size`";
          break;
        }
        size_gb = static_cast<float>(raw["size"].get<uint64_t>()) / 1073741824.0f;
      }
      OrderedJson info;
      info["name"] = raw["name"].get<std::string>();
      info["size_gb"] = ordered_json_f32(size_gb);
      models.push_back(std::move(info));
    }
  }
  if (!problem.empty()) {
    log::warn(kTarget, "Ollama responded but JSON parse failed: {}", problem);
    return answered_without_models(kOllamaListUnreadable);
  }
  log::debug(kTarget, "Ollama available, {} models found", models.size());
  return OrderedJson{{"available", true}, {"models", std::move(models)}, {"reason", nullptr}};
}

// An unreachable server is a normal answer here, not a failed Result: each path returns a status
// object. The three-second limit bounds how long the caller is blocked.
Result<OrderedJson> check_ollama_status(const OllamaConfig& config) {
  const std::string url = config.origin + "/api/tags";
  log::debug(kTarget, "Checking Ollama availability at {}", url);
  http::Request request;
  request.url = url;
  request.max_redirects = 0;
  request.connect_timeout = std::chrono::seconds(3);
  request.total_timeout = std::chrono::seconds(3);
  request.max_body_bytes = http::kMaxListBytes;
  auto response = http::send(request);
  if (!response) {
    // A reply past the cap came from a server that answered: it is there, its list is not usable.
    if (response.error().code == http::kErrorTooLarge) {
      log::warn(kTarget, "Ollama answered, but its model list is larger than {} bytes", http::kMaxListBytes);
      return answered_without_models(kOllamaListTooLarge);
    }
    log::debug(kTarget, "Ollama not reachable: {}", response.error().message);
    return unavailable();
  }
  return ollama_status_from_reply(response->head.status, response->body);
}

Status start_ollama_serve(const OllamaConfig& config) {
  const std::string program = program_of(config);
  log::debug(kTarget, "Attempting to start ollama serve via {}", program);
  platform::ChildOptions options;
  options.argv = {program, "serve"};
  // Success means only that the process was started. Whether the service answers yet has to be
  // asked with check_ollama_status.
  if (auto started = platform::spawn_detached(options); !started)
    return fail(fmt::format("Ollama not found (tried {}): {}", program, started.error().message));
  return ok();
}

// Reads the number that ends at the first '%' and starts after the last blank before it: "pulling
// x 45% done" gives 45. Whatever does not fit gives 0, so 0 also stands for a line without a
// percentage.
uint8_t pull_line_percent(std::string_view line) {
  const auto percent = line.find('%');
  if (percent == std::string_view::npos) return 0;
  const auto blank = line.substr(0, percent).find_last_of(" \t");
  if (blank == std::string_view::npos) return 0;
  // With "45 %" the blank sits right before the sign, so the number is empty and the result is 0.
  std::string_view number = line.substr(blank + 1, percent - blank - 1);
  number = trim_ascii_whitespace(number);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // At most three digits keep the sum at 999 or below; the last check then turns values over 255
  // into 0 rather than letting the cast wrap, as 300 would to 44.
  if (number.empty() || number.size() > 3) return 0;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 255 ? 0 : static_cast<uint8_t>(value);
}

bool valid_ollama_model_name(std::string_view model) {
  if (model.empty()) return false;
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character must be a letter or digit, so a name cannot start with '-' and be taken
  // for an option of "ollama pull". "llama3:8b" passes.
  if (!alnum(model.front())) return false;
  for (char c : model)
    if (!alnum(c) && c != '.' && c != '_' && c != ':' && c != '/' && c != '-') return false;
  return true;
}

namespace {

// How the output of "ollama pull" ended.
enum class PullOutput { closed, not_text, silent };

// Each line the pull writes as a progress event, until its output closes (then a last
// line without a line feed counts too), holds a line that is not UTF-8, or stays silent
// for `silence_limit`.
PullOutput follow_pull_output(int fd, std::chrono::milliseconds silence_limit, EventSink* events) {
  // Holds the unfinished line between reads. UTF-8 is checked on whole lines because a read may
  // end in the middle of a character.
  std::string pending;
  char buffer[8192];
  auto last_output = std::chrono::steady_clock::now();
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - last_output;
    // The limit runs from the last bytes read, not from the start of the pull, so a long download
    // may go on as long as it keeps writing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(silence_limit - waited);
    if (left.count() <= 0) return PullOutput::silent;
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second at a time; a timeout returns to the top, where the remaining time is
    // worked out anew.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output and a read error both leave the loop as `closed`; the child's exit code
    // settles the outcome later.
    if (n <= 0) break;
    last_output = std::chrono::steady_clock::now();
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_valid_utf8(line)) return PullOutput::not_text;
      log::debug(kTarget, "ollama pull: {}", line);
      emit_progress(events, pull_line_percent(line), line);
    }
  }
  // A last line that is not UTF-8 is dropped without changing the result, unlike one inside the
  // loop, which ends the reading.
  if (!pending.empty() && is_valid_utf8(pending)) {
    if (pending.back() == '\r') pending.pop_back();
    log::debug(kTarget, "ollama pull: {}", pending);
    emit_progress(events, pull_line_percent(pending), pending);
  }
  return PullOutput::closed;
}

}  // namespace

// Blocks until the pull ends or falls silent for too long. An error event is sent for silence and
// for a bad exit; a refused name, a failed start or a failed wait is reported only through the
// returned Status.
Status pull_ollama_model(const OllamaConfig& config, const std::string& model, EventSink* events) {
  if (!valid_ollama_model_name(model)) return fail(fmt::format("Invalid Ollama model name: {}", model));
  const std::string program = program_of(config);
  log::debug(kTarget, "Pulling Ollama model {} via {}", model, program);
  emit_progress(events, 0, fmt::format("Démarrage du téléchargement de {}…", model));

  platform::ChildOptions options;
  options.argv = {program, "pull", model};
  options.stdin_mode = platform::ChildStdio::Inherit;
  options.stdout_mode = platform::ChildStdio::Pipe;
  options.stderr_mode = platform::ChildStdio::Null;
  options.die_with_parent = true;
  auto spawned = platform::spawn_child(options);
  if (!spawned) return fail(fmt::format("Ollama not found (tried {}): {}", program, spawned.error().message));
  auto& child = **spawned;

  const PullOutput output = follow_pull_output(child.stdout_fd(), config.pull_silence_limit, events);
  // Must come before the wait: after `not_text` the child may still be writing, and with the pipe
  // open but unread it could block on a full pipe and never exit.
  child.close_stdout();

  if (output == PullOutput::silent) {
    (void)child.terminate();
    (void)child.wait();
    const std::string text =
        fmt::format("ollama pull {} failed (no output for {} s)", model,
                    std::chrono::duration_cast<std::chrono::seconds>(config.pull_silence_limit).count());
    emit(events, page_events::kOllamaPullError, text);
    return fail(text);
  }
  // Reached after `closed` and `not_text` alike, so unreadable output alone does not fail a pull
  // that exits with 0.
  auto ended = child.wait();
  if (!ended) return fail(fmt::format("Failed to wait for ollama pull: {}", ended.error().message));
  if (ended->code && *ended->code == 0) {
    log::debug(kTarget, "ollama pull {} completed", model);
    emit(events, page_events::kOllamaPullDone, model);
    return ok();
  }
  // An exit code of 1 reads "Some(1)" in the message; an ending without a code reads "None".
  const std::string code = ended->code ? fmt::format("Some({})", *ended->code) : std::string("None");
  const std::string text = fmt::format("ollama pull {} failed (exit {})", model, code);
  emit(events, page_events::kOllamaPullError, text);
  return fail(text);
}

// Asks for a single token so that the model gets loaded before it is needed. The reply is
// discarded, so the closing log line appears after a failure too; the call can block for up to 30
// seconds.
void warmup_ollama_model(const OllamaConfig& config, const std::string& model) {
  log::debug(kTarget, "[ollama] warming up model: {}", model);
  http::Request request;
  request.method = "POST";
  request.url = config.origin + "/v1/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  OrderedJson body;
  body["model"] = model;
  body["messages"] = OrderedJson::array({OrderedJson{{"role", "user"}, {"content", "hi"}}});
  body["max_tokens"] = 1;
  body["keep_alive"] = 300;
  request.body = body.dump();
  request.max_redirects = 0;
  request.total_timeout = std::chrono::seconds(30);
  request.max_body_bytes = http::kMaxReplyBytes;
  (void)http::send(request);
  log::debug(kTarget, "[ollama] warmup done for {}", model);
}

// Describes for the pages the object that the status functions build, so a field changed there
// must change here as well. `reason` is nullable because it is null unless a list was unusable.
TypeRef ollama_status_type_info(TypeCollection& types) {
  using namespace type_builders;
  return describe_type(
      types, {"OllamaStatus", "quillora::llm::OllamaStatus"}, {"src/llm/ollama_control.h", 26, 9}, [&types] {
        const TypeRef model = describe_type(
            types, {"OllamaModelInfo", "quillora::llm::OllamaModelInfo"}, {"src/llm/ollama_control.h", 26, 9},
            [] { return record_of({{"name", str()}, {"size_gb", prim(Kind::F32)}}); });
        return record_of(
            {{"available", boolean()}, {"models", list(named(model))}, {"reason", nullable(str())}});
      });
}

}  // namespace quillora::llm
