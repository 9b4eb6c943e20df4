// Another program's clipboard as a paste keeps it to put back: the targets its owner
// lists (any names, repeated or not, the meta ones among them) and what it answers for
// each (a refusal, or data of any type, unit size and length).
//
// Input: [limit][the clipboard's text: short] then, until the end, one offered target
// each: [flags][target: short][type: short][unit size][data: long], short being a
// length byte and that many bytes, long a two-byte length. The limit is 64 bytes times
// its byte (the paste's own limit for 255). Flags bit 0: the owner refuses the target.
//
// Beyond not crashing: what is asked for and kept is each target the owner offers, once,
// in its order, but the meta targets and empty names; the formats kept stay within the
// limit, or none is kept and the contents say so; the text is kept as it was. Each
// answer read as plain text (by its type) is either none or valid UTF-8 without CR LF
// (read again as UTF-8 it stays the same), and Latin-1 is always read.
#include <set>
#include <string>
#include <vector>

#include "framework/clipboard_formats.h"
#include "fuzz_support.h"

using namespace quillora;
using framework::ClipboardFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  fuzz::Fields in(fuzz::as_text(data, size));
  const uint8_t limit_byte = in.byte();
  const size_t limit = limit_byte == 255 ? framework::kClipboardSaveLimit : size_t{limit_byte} * 64;
  const std::string text(in.bytes());

  framework::ClipboardKeeper keeper(limit);
  std::vector<ClipboardFormat> expected;
  std::set<std::string> asked;
  size_t total = 0;
  bool over = false;
  while (!in.empty() && !keeper.over_limit()) {
    const uint8_t flags = in.byte();
    std::string target(in.bytes());
    std::string type(in.bytes());
    const int format = in.byte();
    const std::string_view bytes = in.long_bytes();
    if (auto as_text = framework::clipboard_text_of(type, format, bytes)) {
      FUZZ_CHECK(framework::clipboard_text_of("UTF8_STRING", 8, *as_text) == as_text,
                 "text read from a clipboard format is not plain UTF-8");
    } else {
      FUZZ_CHECK(type != "STRING" || format != 8, "Latin-1 text was not read");
    }
    const bool meta = target.empty() || framework::is_meta_clipboard_target(target);
    const bool wanted = keeper.wants(target);
    if (meta) FUZZ_CHECK(!wanted, "a meta target asked for: " + target);
    if (!meta && !asked.count(target)) FUZZ_CHECK(wanted, "a target offered first was not asked for: " + target);
    if (!wanted) continue;
    FUZZ_CHECK(asked.insert(target).second, "a target asked for twice: " + target);
    if (flags & 1) {
      keeper.keep(target, type, format, std::nullopt);
      continue;
    }
    total += bytes.size();
    if (total > limit) over = true;
    expected.push_back({target, type, format, std::string(bytes)});
    keeper.keep(std::move(target), std::move(type), format, bytes);
  }
  FUZZ_CHECK(keeper.over_limit() == over, "over the limit is not what the formats add up to");
  const framework::ClipboardContents contents = std::move(keeper).take(text);
  FUZZ_CHECK(contents.text == text, "the clipboard's text changed");
  FUZZ_CHECK(contents.over_limit == over, "the contents do not say they were over the limit");
  if (over) {
    FUZZ_CHECK(contents.formats.empty(), "formats kept past the limit");
  } else {
    FUZZ_CHECK(contents.formats == expected, "the formats kept are not those offered, in their order");
  }
  return 0;
}
