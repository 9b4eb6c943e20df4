#pragma once

// Which records have a member table (core/member_table.h), without the machinery:
// a record's header declares both for its record with QUILLORA_MEMBER_TABLE.
namespace quillora {

class MemberTable;

template <typename R>
const MemberTable& members_of();

// True for a record with a member table: a member or an event payload of that type is
// written, read and described through the record's own table.
template <typename R>
inline constexpr bool has_member_table = false;

}  // namespace quillora

// Declares, at global scope in the record's header, that `Record` (named in full) has a
// member table, defined beside its writer:
//   QUILLORA_MEMBER_TABLE(quillora::history::HistoryEntry);
#define QUILLORA_MEMBER_TABLE(Record)                          \
  template <>                                                  \
  const quillora::MemberTable& quillora::members_of<Record>(); \
  template <>                                                  \
  inline constexpr bool quillora::has_member_table<Record> = true
