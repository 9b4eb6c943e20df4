#include "text/chinese_conversion.h"

#include <mutex>

#include <opencc.h>

#include "core/log.h"
#include "core/utf8.h"

namespace quillora::text {

namespace {

constexpr std::string_view kLogTarget = "quillora_app_lib::actions::post_processing";

// One OpenCC converter, built on first use; `handle` stays null when building failed.
class Converter {
 public:
  explicit Converter(const char* config) {
    opencc_t opened = opencc_open(config);
    if (opened == reinterpret_cast<opencc_t>(-1)) {
      const char* message = opencc_error();
      error_ = message ? message : "unknown error";
      return;
    }
    handle_ = opened;
  }
  ~Converter() {
    if (handle_) opencc_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ready() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The converted text, or none when the library reported an error.
  bool convert(std::string_view text, std::string& out) {
    std::lock_guard lock(mutex_);  // the library keeps its last error in one global
    char* converted = opencc_convert_utf8(handle_, text.data(), text.size());
    if (!converted) return false;
    out = converted;
    opencc_convert_utf8_free(converted);
    return true;
  }

 private:
  opencc_t handle_ = nullptr;
  std::string error_;
  std::mutex mutex_;
};

Converter& converter_for(bool to_simplified) {
  if (to_simplified) {
    static Converter tw2sp("tw2sp.json");
    return tw2sp;
  }
  static Converter s2twp("s2twp.json");
  return s2twp;
}

}  // namespace

std::string convert_chinese_variant(std::string_view text, std::string_view selected_language) {
  if (selected_language != "zh-Hans" && selected_language != "zh-Hant") {
    log::debug(kLogTarget, "selected_language is not Simplified or Traditional Chinese; skipping translation");
    return std::string(text);
  }
  log::debug(kLogTarget, "Starting Chinese translation using OpenCC for language: {}", selected_language);
  Converter& converter = converter_for(selected_language == "zh-Hans");
  if (!converter.ready()) {
    log::error(kLogTarget, "Failed to initialize OpenCC converter: {}. Falling back to original transcription.",
               converter.error());
    return std::string(text);
  }
  // The library reads its input as a C string of well-formed UTF-8.
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::string(text);
  std::string out;
  if (!converter.convert(text, out)) return std::string(text);
  log::debug(kLogTarget, "OpenCC translation completed. Input length: {}, Output length: {}", text.size(), out.size());
  return out;
}

}  // namespace quillora::text
