#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_text_reader.h"
#include "core/result.h"
#include "settings/machine_profile.h"

// The machine profile's text forms outside the settings store: its members in
// declaration order, 32-bit floats at their own width, absent values as null. Compact
// for command results, page values and voice-feedback entries; indented as a member of
// the settings document and the runtime-diagnostics document.
namespace quillora::settings {

// null for no profile.
OrderedJson adaptive_machine_profile_value(const std::optional<AdaptiveMachineProfile>& profile);

// Sets the member "adaptive_machine_profile" of a document that is being built; the
// document's indented text then shows it at the document's depth.
void write_adaptive_machine_profile_field(OrderedJson& document,
                                          const std::optional<AdaptiveMachineProfile>& profile);

// Appends the compact form: null, or the profile object without any white space.
void serialize_adaptive_machine_profile(const std::optional<AdaptiveMachineProfile>& profile, std::string& out);

// Read one value at the reader's position and leave the reader after it. null gives no
// profile; members in any order; unknown members skipped; a repeated member fails.
TextResult<std::optional<AdaptiveMachineProfile>> deserialize_adaptive_machine_profile(JsonTextReader& reader);

// A whole text holding one profile value (or null), with white space around it only.
Result<std::optional<AdaptiveMachineProfile>> read_adaptive_machine_profile_text(std::string_view text);

}  // namespace quillora::settings
