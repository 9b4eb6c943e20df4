#include "meetings/records.h"

namespace quillora::meetings {

OrderedJson to_json(const NoteEntry& n) {
  OrderedJson j = OrderedJson::object();
  j["id"] = n.id;
  j["title"] = n.title;
  j["content"] = n.content;
  j["category"] = n.category;
  j["is_pinned"] = n.is_pinned;
  j["is_archived"] = n.is_archived;
  j["summary"] = n.summary;
  j["action_items"] = n.action_items;
  j["created_at"] = n.created_at;
  j["updated_at"] = n.updated_at;
  return j;
}

OrderedJson to_json(const MeetingSegmentEntry& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["meeting_id"] = s.meeting_id;
  j["timestamp_ms"] = s.timestamp_ms;
  j["content"] = s.content;
  j["speaker"] = s.speaker;
  return j;
}

OrderedJson to_json(const MeetingEntry& m) {
  OrderedJson j = OrderedJson::object();
  j["id"] = m.id;
  j["title"] = m.title;
  j["app_name"] = m.app_name;
  j["transcript"] = m.transcript;
  j["category"] = m.category;
  j["is_pinned"] = m.is_pinned;
  j["is_archived"] = m.is_archived;
  j["summary"] = m.summary;
  j["action_items"] = m.action_items;
  OrderedJson segments = OrderedJson::array();
  for (const auto& s : m.segments) segments.push_back(to_json(s));
  j["segments"] = std::move(segments);
  j["created_at"] = m.created_at;
  j["updated_at"] = m.updated_at;
  return j;
}

namespace {
settings::TypeRef meetings_ref(std::string_view name) {
  return {std::string(name), "quillora::meetings::" + std::string(name)};
}
}  // namespace

settings::TypeRef note_entry_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, meetings_ref("NoteEntry"), {"src/managers/notes", 44, 48}, [] {
    return settings::record_of({
        {"id", prim(Kind::I64)},
        {"title", str()},
        {"content", str()},
        {"category", str()},
        {"is_pinned", boolean()},
        {"is_archived", boolean()},
        {"summary", str()},
        {"action_items", str()},
        {"created_at", prim(Kind::I64)},
        {"updated_at", prim(Kind::I64)},
    });
  });
}

settings::TypeRef meeting_segment_entry_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, meetings_ref("MeetingSegmentEntry"), {"src/managers/meetings", 39, 48}, [] {
    return settings::record_of({
        {"id", prim(Kind::I64)},
        {"meeting_id", prim(Kind::I64)},
        {"timestamp_ms", prim(Kind::I64)},
        {"content", str()},
        {"speaker", str()},
    });
  });
}

settings::TypeRef meeting_entry_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(types, meetings_ref("MeetingEntry"), {"src/managers/meetings", 48, 48}, [&types] {
    return settings::record_of({
        {"id", prim(Kind::I64)},
        {"title", str()},
        {"app_name", str()},
        {"transcript", str()},
        {"category", str()},
        {"is_pinned", boolean()},
        {"is_archived", boolean()},
        {"summary", str()},
        {"action_items", str()},
        {"segments", list(named(meeting_segment_entry_type_info(types)))},
        {"created_at", prim(Kind::I64)},
        {"updated_at", prim(Kind::I64)},
    });
  });
}

}  // namespace quillora::meetings
