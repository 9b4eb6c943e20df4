#pragma once

// Which records have a member table (core/member_table.h), without the machinery:
// a record's header declares its members_of<R>() specialisation here, and sets
// has_member_table<R> where another record holds it as a member or an event carries it.
namespace quillora {

class MemberTable;

template <typename R>
const MemberTable& members_of();

// True for a record with a member table: a member or an event payload of that type is
// written, read and described through the record's own table.
template <typename R>
inline constexpr bool has_member_table = false;

}  // namespace quillora
