#include "history/history_entry.h"

namespace quillora::history {

namespace {
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

OrderedJson payload_json(const transcription::TranscriptionConfidencePayload& payload) {
  OrderedJson words = OrderedJson::array();
  for (const auto& w : payload.words)
    words.push_back(OrderedJson{{"text", w.text}, {"confidence", ordered_json_f32(w.confidence)}});
  return OrderedJson{{"engine", payload.engine},
                     {"overall_confidence", ordered_json_f32(payload.overall_confidence)},
                     {"mapping_stable", payload.mapping_stable},
                     {"words", std::move(words)}};
}
}  // namespace

OrderedJson to_json(const HistoryEntry& e) {
  OrderedJson out = OrderedJson::object();
  out["id"] = e.id;
  out["file_name"] = e.file_name;
  out["timestamp"] = e.timestamp;
  out["saved"] = e.saved;
  out["title"] = e.title;
  out["transcription_text"] = e.transcription_text;
  out["post_processed_text"] = optional_text(e.post_processed_text);
  out["post_process_prompt"] = optional_text(e.post_process_prompt);
  out["post_process_action_key"] =
      e.post_process_action_key ? OrderedJson(static_cast<unsigned>(*e.post_process_action_key)) : OrderedJson();
  out["model_name"] = optional_text(e.model_name);
  out["confidence_payload"] = e.confidence_payload ? payload_json(*e.confidence_payload) : OrderedJson();
  return out;
}

OrderedJson to_json(std::span<const HistoryEntry> entries) {
  OrderedJson out = OrderedJson::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

std::optional<transcription::TranscriptionConfidencePayload> parse_confidence_payload(std::string_view text) {
  auto payload = transcription::TranscriptionConfidencePayload::deserialize(text);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

settings::TypeRef history_entry_type_info(settings::TypeCollection& types) {
  using namespace settings::type_builders;
  return settings::describe_type(
      types, {"HistoryEntry", "quillora::history::HistoryEntry"}, {"src/managers/history", 60, 48}, [&types] {
        return settings::record_of({
            {"id", prim(Kind::I64)},
            {"file_name", str()},
            {"timestamp", prim(Kind::I64)},
            {"saved", boolean()},
            {"title", str()},
            {"transcription_text", str()},
            {"post_processed_text", nullable(str())},
            {"post_process_prompt", nullable(str())},
            {"post_process_action_key", nullable(prim(Kind::U8))},
            {"model_name", nullable(str())},
            {"confidence_payload",
             nullable(named(transcription::transcription_confidence_payload_type_info(types)))},
        });
      });
}

}  // namespace quillora::history
