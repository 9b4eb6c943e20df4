// A word list file as Debian installs it in /usr/share/dict (one word a line), read by
// the guard of the learned vocabulary.
//
// Beyond not crashing: every line the reader keeps is held in its lower-cased form, and
// the list holds no more words than the file has lines.
#include <string>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "text/unicode_text.h"
#include "text/word_lists.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  const text::WordList list = text::WordList::parse(text);
  size_t lines = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    ++lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.size() > 200 || !is_valid_utf8(line)) continue;
    FUZZ_CHECK(list.holds(text::to_lower(line)), "the line \"" + std::string(line) + "\" is not held");
  }
  FUZZ_CHECK(list.size() <= lines, "more words than lines");
  return 0;
}
