// What the local language-model servers hand us: an Ollama tags reply, the lines of an
// "ollama pull", a model name from a page, and the llama-server release archive.
//
// Beyond not crashing: a model name that passes the check can never be read as an option,
// and the archive leaves nothing in the staging folder but regular files with the names we
// keep (no links, no sub-folders).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "llm/llama_install.h"
#include "llm/ollama_control.h"

using namespace quillora;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view input = fuzz::as_text(data, size);

  const OrderedJson status = llm::ollama_status_from_reply(200, input);
  FUZZ_CHECK(status["available"].get<bool>(), "a 2xx reply must count as available");
  for (const auto& model : status["models"]) FUZZ_CHECK(model["name"].is_string(), "a model without a name");

  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view line = input.substr(start, end - start);
    (void)llm::pull_line_percent(line);
    if (llm::valid_ollama_model_name(line))
      FUZZ_CHECK(!line.empty() && line.front() != '-', "a name that reads as an option passed the check");
    start = end + 1;
  }

  static const fs::path dir = fs::temp_directory_path() / ("quillora-fuzz-llm-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "staging", ec);
  const fs::path archive = dir / "archive.zip";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)llm::unpack_llama_archive(archive, dir / "staging");
  for (const auto& entry : fs::directory_iterator(dir / "staging", ec)) {
    FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink(), "the archive left something that is not a file");
    FUZZ_CHECK(llm::keeps_archive_entry(entry.path().filename().string()), "the archive left an unwanted name");
  }
  fs::remove_all(dir, ec);
  return 0;
}
