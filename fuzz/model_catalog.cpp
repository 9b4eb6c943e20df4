// The model catalog: the text of model_catalog.json, which ships beside the program
// and can be replaced by anyone who can write there.
//
// Beyond not crashing: what the parser promises of every model it gives: a file name
// that is one plain name (deleting a model removes what it names), ids given once,
// download addresses below the asset base, finite scores, and a JSON form the pages
// can read.
#include <cmath>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "models/model_catalog.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  static const std::string kBase = models::model_asset_base("https://downloads.example.invalid/");
  auto catalog = models::parse_model_catalog(fuzz::as_text(data, size), kBase);
  if (!catalog) return 0;

  std::set<std::string> ids;
  for (const auto& m : *catalog) {
    FUZZ_CHECK(ids.insert(m.id).second, "a model id given twice: " + m.id);
    FUZZ_CHECK(!m.filename.empty() && m.filename != "." && m.filename != ".." &&
                   m.filename.find_first_of(std::string("/\\\0", 3)) == std::string::npos,
               "a file name that is not one plain name: " + m.filename);
    FUZZ_CHECK(!m.url || m.url->starts_with(kBase + "/"), "a download address outside the asset base: " + *m.url);
    FUZZ_CHECK(m.url || m.is_custom, "a catalog model without a download address: " + m.id);
    FUZZ_CHECK(std::isfinite(m.accuracy_score) && std::isfinite(m.speed_score),
               "a model score that is not a finite number: " + m.id);
    FUZZ_CHECK(!m.is_downloaded && !m.is_downloading && m.partial_size == 0, "a catalog model with a download state");
    const std::string page_form = models::to_json(m).dump();
    FUZZ_CHECK(!page_form.empty(), "no JSON form for " + m.id);
  }
  return 0;
}
