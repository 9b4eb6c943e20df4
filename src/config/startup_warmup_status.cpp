/*
 * Ties the warm-up status and its two enums to the shared JSON and type-description code. The enum
 * specialisations supply the spellings, the member table lists the fields, and the conversion and
 * type-info functions at the end hand the work to generic helpers. A new field or enumerator
 * therefore needs an entry here as well as in the header.
 */
#include "config/startup_warmup_status.h"

#include <array>
#include <string>

#include "settings/enum_codec.h"

namespace quillora::config {
namespace {

// Where the pages' client says these types are declared.
constexpr std::string_view kDeclaredIn = "src/config/startup_warmup_status.h";

// Pairs the short name with the qualified one: StartupWarmupPhase gives
// quillora::config::StartupWarmupPhase as the second part.
TypeRef warmup_ref(std::string_view name) {
  return {std::string(name), "quillora::config::" + std::string(name)};
}

template <typename E>
TypeRef describe_warmup_enum(TypeCollection& types, DeclarationLocation location) {
  return describe_type(types, warmup_ref(settings::EnumNames<E>::type_name), std::move(location),
                       [] { return string_enum_of(settings::EnumNames<E>::names); });
}

}  // namespace
}  // namespace quillora::config

template <>
struct quillora::EnumNames<quillora::config::StartupWarmupPhase> {
  static constexpr std::string_view type_name = "StartupWarmupPhase";
  // Kept in enumerator order: failed has the value 3 and its spelling is at index 3.
  static constexpr std::array names = std::to_array<std::string_view>({"idle", "preparing", "ready", "failed"});
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) {
    // 17 and 12 match the row and column of the enum's name in the header, so moving that
    // declaration means updating them.
    return config::describe_warmup_enum<config::StartupWarmupPhase>(types, {std::string(config::kDeclaredIn), 17, 12});
  }
};

template <>
struct quillora::EnumNames<quillora::config::StartupWarmupReason> {
  static constexpr std::string_view type_name = "StartupWarmupReason";
  // Also in enumerator order, so a new reason goes at the same position in both lists.
  static constexpr std::array names = std::to_array<std::string_view>(
      {"no_model_selected", "model_not_downloaded", "preparing_microphone", "preparing_model", "ready",
       "microphone_error", "model_error"});
  static constexpr auto error_names = names;
  static TypeRef describe(TypeCollection& types) {
    return config::describe_warmup_enum<config::StartupWarmupReason>(types, {std::string(config::kDeclaredIn), 18, 12});
  }
};

template <>
const quillora::MemberTable& quillora::members_of<quillora::config::StartupWarmupStatus>() {
  using R = config::StartupWarmupStatus;
  static constexpr Member members[] = {
      QUILLORA_MEMBER(phase, kRequired),
      QUILLORA_MEMBER(reason, kRequired),
      QUILLORA_MEMBER(can_record, kRequired),
      QUILLORA_MEMBER(microphone_checked, kRequired),
      QUILLORA_MEMBER(microphone_ready, kRequired),
      QUILLORA_MEMBER(model_ready, kRequired),
      QUILLORA_MEMBER(blocking_reason, kRequired),
      QUILLORA_MEMBER(message, kRequired),
      QUILLORA_MEMBER(detail, kRequired),
      QUILLORA_MEMBER(updated_at_ms, kRequired),
  };
  // Built once, on the first call. The type-info function is passed along here, not called.
  static const MemberTable table("StartupWarmupStatus", members, Positional::no,
                                 config::startup_warmup_status_type_info);
  return table;
}

namespace quillora::config {

OrderedJson to_json(const StartupWarmupStatus& status) { return page_json(status); }

TypeRef startup_warmup_status_type_info(TypeCollection& types) {
  // 28 and 8 give the position of the struct's name in the header and move with it.
  return describe_record_type<StartupWarmupStatus>(types, warmup_ref("StartupWarmupStatus"),
                                                   {std::string(kDeclaredIn), 28, 8});
}

}  // namespace quillora::config
