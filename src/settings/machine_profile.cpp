/*
 * Converts the machine profile and its score details to and from stored JSON by passing their
 * member tables to shared generic helpers, so shape, writer and reader follow the same list.
 */
#include "settings/machine_profile.h"

#include "settings/settings_members.h"

// The records' members are listed once, in their member tables (settings_members.cpp).
namespace quillora::settings {

const json_read::RecordShape& machine_score_details_shape() { return record_shape(members_of<MachineScoreDetails>()); }

const json_read::RecordShape& adaptive_machine_profile_shape() {
  return record_shape(members_of<AdaptiveMachineProfile>());
}

Result<Json> machine_score_details_to_json(const MachineScoreDetails& value) {
  return write_stored(members_of<MachineScoreDetails>(), &value);
}

// The write fails as a whole if a float is not finite, so the result must be checked before use.
Result<Json> machine_profile_to_json(const AdaptiveMachineProfile& value) {
  return write_stored(members_of<AdaptiveMachineProfile>(), &value);
}

Result<AdaptiveMachineProfile> read_machine_profile(const Json& value) {
  return read_record_value<AdaptiveMachineProfile>(value);
}

}  // namespace quillora::settings
