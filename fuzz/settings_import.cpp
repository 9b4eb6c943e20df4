// The settings import: the text of a settings file read into one record.
//
// Beyond not crashing: a record the import reads must be exportable, and the export of
// it must import back as the same record; and since the import accepts what the stored
// form's reader accepts and refuses more, that reader must read the same record from
// the same text once it is parsed.
#include <string>

#include "core/json.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "settings/app_settings.h"
#include "settings/settings_export.h"
#include "settings/settings_import.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view text = fuzz::as_text(data, size);
  if (!is_valid_utf8(text)) return -1;  // the import command refuses such a file before reading it

  auto imported = settings::deserialize_app_settings(text);
  if (!imported) return 0;

  auto exported = settings::write_public_settings_json(*imported);
  FUZZ_CHECK(exported.has_value(), "an imported record cannot be exported: " + exported.error().message);
  auto again = settings::deserialize_app_settings(*exported);
  FUZZ_CHECK(again.has_value(), "the export of an imported record does not import: " + again.error().message +
                                    "\nexport:\n" + *exported);
  FUZZ_CHECK(*again == *imported, "the export of an imported record imports as another record:\n" + *exported);

  auto parsed = parse_json(text);
  if (!parsed) {
    // The differences allowed: the import checks only the form of a value it skips (see
    // JsonTextReader::skip_value), so a lone surrogate ("\udc00") or a number beyond the
    // double range in an unknown member passes there, while the JSON parser refuses the
    // whole text.
    const std::string& why = parsed.error().message;
    FUZZ_CHECK(why.find("surrogate") != std::string::npos || why.find("number overflow") != std::string::npos,
               "the import read a text that is no JSON: " + why);
    return 0;
  }
  auto stored = settings::settings_from_json_value(*parsed);
  FUZZ_CHECK(stored.has_value(), "the stored form's reader refuses a text the import reads: " + stored.error().message);
  FUZZ_CHECK(*stored == *imported, "the stored form's reader reads another record than the import");
  return 0;
}
