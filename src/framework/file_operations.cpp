#include "framework/file_operations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/executor.h"
#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "framework/file_scope.h"

namespace quillora::framework {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::framework::files";
constexpr size_t kMaxFilters = 16;
constexpr size_t kMaxExtensions = 16;
constexpr size_t kMaxOptionText = 1024;

const Json* argument(const Invoke& invoke, const char* name) {
  const Json* body = std::get_if<Json>(&invoke.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(name);
  return it == body->end() ? nullptr : &*it;
}

bool plain_extension(const std::string& ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return false;
  return true;
}

// The page's {title, defaultPath, filters: [{name, extensions}]}; none when malformed.
std::optional<FileDialogOptions> dialog_options(const Invoke& invoke, const std::string& label) {
  FileDialogOptions options;
  options.parent_label = label;
  const Json* given = argument(invoke, "options");
  if (!given || given->is_null()) return options;
  if (!given->is_object()) return std::nullopt;
  auto text = [&](const char* name, std::string& out) {
    auto it = given->find(name);
    if (it == given->end() || it->is_null()) return true;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxOptionText) return false;
    out = it->get<std::string>();
    return is_valid_utf8(out) && out.find('\0') == std::string::npos;
  };
  if (!text("title", options.title) || !text("defaultPath", options.default_path)) return std::nullopt;
  auto filters = given->find("filters");
  if (filters == given->end() || filters->is_null()) return options;
  if (!filters->is_array() || filters->size() > kMaxFilters) return std::nullopt;
  for (const Json& f : *filters) {
    if (!f.is_object()) return std::nullopt;
    auto name = f.find("name");
    auto exts = f.find("extensions");
    if (name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array() || exts->size() > kMaxExtensions)
      return std::nullopt;
    FileFilter filter{name->get<std::string>(), {}};
    if (filter.name.size() > kMaxOptionText || !is_valid_utf8(filter.name)) return std::nullopt;
    for (const Json& e : *exts) {
      if (!e.is_string() || !plain_extension(e.get<std::string>())) return std::nullopt;
      filter.extensions.push_back(e.get<std::string>());
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

// The absolute path argument, or none.
std::optional<std::filesystem::path> path_argument(const Invoke& invoke) {
  const Json* path = argument(invoke, "path");
  if (!path || !path->is_string()) return std::nullopt;
  const std::string& text = path->get_ref<const std::string&>();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path p(text);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

void reject(InvokeReply& reply, std::string text) { reply.reject(OrderedJson(std::move(text))); }

// Runs `work` off the main thread when the application has a pool.
void off_main(App& app, std::function<void()> work) {
  if (auto executor = app.state<Executor>()) executor->post(std::move(work));
  else work();
}

// A file of the scope, opened and measured: the read takes no more than `size` bytes,
// whatever the file grows to meanwhile.
struct ReadTarget {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
  uint64_t size = 0;
};

Result<ReadTarget> open_in_scope(const std::filesystem::path& path, const FileScope& scope) {
  if (!scope.allows_read(path)) return fail("path is outside the file scope: " + path.string());
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail("failed to read " + path.string() + ": " + ec.message());
  // Checked before the open too: opening a pipe would wait for a writer.
  if (!std::filesystem::is_regular_file(real, ec)) return fail(path.string() + " is not a file");
  ReadTarget target;
  target.file.reset(std::fopen(real.c_str(), "rb"));
  if (!target.file) return fail("failed to read " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(::fileno(target.file.get()), &st) != 0) return fail("failed to read " + path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a file");
  target.size = static_cast<uint64_t>(st.st_size);
  if (target.size > kMaxPageFileRead) return fail(path.string() + " is too large to read from a page");
  return target;
}

// Reads the target in pieces into the one text the page gets: its bytes as they are,
// or as base64. Pieces are a multiple of three bytes, so each encodes on its own.
Result<std::string> read_target(ReadTarget& target, const std::filesystem::path& path, bool as_base64) {
  constexpr size_t kPiece = size_t{3} << 16;
  // Room for the answer around the text too (see bridge_answer_text): the page's answer
  // is then built in this one buffer.
  constexpr size_t kAnswerRoom = 32;
  std::string out;
  out.reserve((as_base64 ? (target.size + 2) / 3 * 4 : target.size) + kAnswerRoom);
  std::string piece(static_cast<size_t>(std::min<uint64_t>(kPiece, target.size)), '\0');
  uint64_t left = target.size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, left));
    const size_t got = std::fread(piece.data(), 1, want, target.file.get());
    if (got < want && std::ferror(target.file.get())) {
      return fail("failed to read " + path.string() + ": " + std::strerror(errno));
    }
    const std::string_view bytes(piece.data(), got);
    if (as_base64) append_base64(out, bytes);
    else out.append(bytes);
    left -= got;
    if (got < want) break;  // the end of a file shortened meanwhile; a padded piece ends the text
  }
  return out;
}

// Gives a window's read bytes back to the scope when the read is over: once its answer
// has reached the page, or it failed.
struct HeldReadBytes {
  std::shared_ptr<FileScope> scope;
  std::string label;
  uint64_t bytes;
  ~HeldReadBytes() { scope->give_back_read_bytes(label, bytes); }
};

// A file's bytes as base64, read and encoded a piece at a time as the answer is sent: the
// program never holds the whole text. It takes no more than the size measured at the
// open, and a file shortened meanwhile ends with its last piece, padded.
class Base64FileSource final : public AnswerSource {
 public:
  Base64FileSource(ReadTarget target, std::filesystem::path path)
      : target_(std::move(target)), path_(std::move(path)), left_(target_.size) {}

  Result<size_t> read(char* out, size_t size) override {
    size_t written = 0;
    while (written < size) {
      if (at_ < encoded_.size()) {
        const size_t n = std::min(size - written, encoded_.size() - at_);
        std::memcpy(out + written, encoded_.data() + at_, n);
        at_ += n;
        written += n;
        continue;
      }
      if (left_ == 0) break;
      encoded_.clear();
      at_ = 0;
      piece_.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, left_)));
      const size_t got = std::fread(piece_.data(), 1, piece_.size(), target_.file.get());
      if (got < piece_.size() && std::ferror(target_.file.get()))
        return fail("failed to read " + path_.string() + ": " + std::strerror(errno));
      append_base64(encoded_, std::string_view(piece_.data(), got));
      left_ = got < piece_.size() ? 0 : left_ - got;
      if (left_ == 0) {
        target_.file.reset();
        std::string().swap(piece_);
      }
    }
    return written;
  }

 private:
  // A multiple of three bytes, so that each piece encodes on its own.
  static constexpr size_t kPiece = size_t{3} << 16;
  ReadTarget target_;
  std::filesystem::path path_;
  uint64_t left_;
  std::string piece_, encoded_;
  size_t at_ = 0;
};

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(out, bytes);
  return out;
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
}

void run_dialog_operation(const std::string& op, const std::string& label, const Invoke& invoke, App& app,
                          const std::shared_ptr<InvokeReply>& reply) {
  if (op != "open" && op != "save") return reject(*reply, "dialog|" + std::string(utf8_prefix(op, kMaxNameInReply)) + " is not available");
  auto dialogs = app.state<Dialogs>();
  auto scope = app.state<FileScope>();
  if (!dialogs || !scope) return reject(*reply, "no file dialogs in this application");
  auto options = dialog_options(invoke, label);
  if (!options) return reject(*reply, "invalid args `options` for dialog|" + op);
  const bool save = op == "save";
  auto answered = [reply, scope, label, save](std::optional<std::filesystem::path> chosen) {
    if (!chosen) return reply->resolve(OrderedJson(nullptr));
    const std::string text = chosen->string();
    if (!chosen->is_absolute() || !is_valid_utf8(text)) {
      log::warn(kTarget, "a chosen file name cannot be handed to the page ({} bytes)", text.size());
      return reject(*reply, "the chosen file name cannot be used");
    }
    if (save) scope->grant_save_target(*chosen, label);
    else scope->grant(*chosen);
    reply->resolve(OrderedJson(text));
  };
  if (save) dialogs->save_file(*options, std::move(answered));
  else dialogs->open_file(*options, std::move(answered));
}

void run_file_operation(const std::string& op, const std::string& label, const Invoke& invoke, App& app,
                        const std::shared_ptr<InvokeReply>& reply) {
  auto scope = app.state<FileScope>();
  if (!scope) return reject(*reply, "no file access in this application");
  auto path = path_argument(invoke);
  if (op == "read_file" || op == "read_text_file") {
    if (!path) return reject(*reply, "invalid args `path` for fs|" + op + ": an absolute path is required");
    const bool text = op == "read_text_file";
    off_main(app, [reply, scope, path = *path, text, label] {
      auto target = open_in_scope(path, *scope);
      if (!target) return reject(*reply, target.error().message);
      if (!scope->take_read_bytes(label, target->size)) {
        return reject(*reply, fmt::format("{} is not read now: this window's reads in flight would pass {} MiB; read it "
                                          "again when they are done",
                                          path.string(), kMaxPageReadBytesInFlight >> 20));
      }
      std::shared_ptr<HeldReadBytes> held(new HeldReadBytes{scope, label, target->size});
      if (!text) {
        // Read as it is sent; its bytes stay counted until the page has them all.
        return reply->resolve_streamed(std::make_shared<Base64FileSource>(std::move(*target), path), std::move(held));
      }
      auto bytes = read_target(*target, path, !text);
      target->file.reset();
      if (!bytes) return reject(*reply, bytes.error().message);
      if (text && !is_valid_utf8(*bytes)) return reject(*reply, path.string() + " is not UTF-8 text");
      // The bytes stay counted until the page has them: the window host keeps `held`
      // with the answer until its page has read it.
      reply->resolve(OrderedJson(std::move(*bytes)), std::move(held));
    });
    return;
  }
  if (op == "write_text_file") {
    const Json* contents = argument(invoke, "contents");
    if (!path) return reject(*reply, "invalid args `path` for fs|write_text_file: an absolute path is required");
    if (!contents || !contents->is_string()) return reject(*reply, "invalid args `contents` for fs|write_text_file");
    // Only the file a save dialog has just named for this window, and only once.
    if (!scope->take_save_target(*path, label))
      return reject(*reply, "path was not chosen in a save dialog: " + path->string());
    off_main(app, [reply, path = *path, data = contents->get<std::string>()] {
      // A temporary beside the target renamed over it: a link at the name is replaced,
      // never followed.
      Status written = write_file_atomic(path, data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      if (!written) {
        log::error(kTarget, "failed to write {}: {}", path.string(), written.error().message);
        return reject(*reply, written.error().message);
      }
      reply->resolve(OrderedJson(nullptr));
    });
    return;
  }
  reject(*reply, "fs|" + std::string(utf8_prefix(op, kMaxNameInReply)) + " is not available");
}

}  // namespace quillora::framework
