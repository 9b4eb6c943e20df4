#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"
#include "diagnostics/views.h"
#include "core/type_collection.h"

// The voice profile: sessions, speaking rate, pause length and preferred terms, overall
// and per model and language, kept in voice_profile.json.
namespace quillora::text {

inline constexpr std::string_view kVoiceProfileFileName = "voice_profile.json";
inline constexpr size_t kMaxPreferredTerms = 24;

struct VoiceProfileSegment {
  uint32_t sessions_count = 0;
  float avg_words_per_minute = 0;
  float avg_pause_ms = 0;
  std::vector<std::string> preferred_terms;
  std::optional<uint64_t> last_updated_ms;
  bool operator==(const VoiceProfileSegment&) const = default;
};

struct VoiceProfile {
  uint32_t sessions_count = 0;
  float avg_words_per_minute = 0;
  float avg_pause_ms = 0;
  std::vector<std::string> preferred_terms;
  std::optional<uint64_t> last_updated_ms;
  std::map<std::string, VoiceProfileSegment> segments;
  bool operator==(const VoiceProfile&) const = default;
};

struct BackgroundChunkPlan {
  uint64_t chunk_samples = 0;
  uint64_t overlap_samples = 0;
  bool operator==(const BackgroundChunkPlan&) const = default;
};

OrderedJson voice_profile_segment_json(const VoiceProfileSegment& segment);
OrderedJson voice_profile_json(const VoiceProfile& profile);
// The file's written form: indented by two spaces.
std::string voice_profile_json_text(const VoiceProfile& profile);
Result<VoiceProfile> parse_voice_profile(std::string_view text);

// "<model>:<language>" with the model trimmed and ASCII-lower-cased and the language
// cut to fr, en or zh where it begins so ("auto" when empty).
std::string voice_profile_key(std::string_view model_id, std::string_view language);
// The words of a text: white-space pieces with other characters than letters, numbers,
// "_" and "-" cut from both ends.
std::vector<std::string> profile_words(std::string_view text);
// Folds one dictation (16 kHz mono samples and its final text) into one record.
void update_voice_profile(VoiceProfileSegment& record, std::span<const float> samples, std::string_view text,
                          const std::vector<std::string>& custom_words, uint64_t now_ms);

// The managed profile: one mutex; each fold saves the file under it. An unreadable file
// is logged and kept aside.
class VoiceProfileState final : public diagnostics::VoiceProfileView {
 public:
  explicit VoiceProfileState(std::filesystem::path path, const Clock& clock = system_clock());
  static std::filesystem::path default_path();

  // Folds the dictation into the overall figures and its segment, then saves.
  Status record_session(std::string_view model_id, std::string_view language, std::span<const float> samples,
                        std::string_view text, const std::vector<std::string>& custom_words);
  VoiceProfile snapshot() const;
  // The segment of the pair when it has sessions, else the overall figures.
  VoiceProfileSegment lookup_segment_of(std::string_view model_id, std::string_view language) const;

  std::optional<OrderedJson> copy_profile() const override;
  std::optional<diagnostics::VoiceProfileSegmentCopy> lookup_segment(const std::string& model_id,
                                                                     const std::string& language) const override;

 private:
  std::filesystem::path path_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  VoiceProfile profile_;
};

// The background chunk plan for a dictation start; none: no background chunking.
// `profile` null: the profile is not registered.
std::optional<BackgroundChunkPlan> voice_runtime_adjustment(const VoiceProfileState* profile,
                                                            const std::optional<std::string>& model_id,
                                                            std::string_view language, bool adaptive_profile_enabled);

// The pages' type descriptions (see core/type_collection.h). The diagnostics'
// description refers to these three by their references here.
TypeRef voice_profile_segment_type_info(TypeCollection& types);
TypeRef voice_profile_type_info(TypeCollection& types);
TypeRef voice_runtime_adjustment_type_info(TypeCollection& types);

}  // namespace quillora::text
