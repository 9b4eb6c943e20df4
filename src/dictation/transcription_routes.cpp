/*
 * Runs one recording through the possible transcription routes: the cloud, pause-aligned French
 * segments, a single whole pass, and a second try when the first pass scored badly. Every function
 * takes the same RouteContext, which carries the samples, settings, engine, clock and profile. An
 * optional result that comes back empty means the route did not apply or gave nothing better, so
 * the caller keeps what it has or goes on to another route. A ModelSwitch may change the engine's
 * loaded model first, and restore then puts the earlier one back. Outcomes are noted as timed
 * steps in the profile.
 */
#include "dictation/transcription_routes.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "diagnostics/text_measures.h"
#include "dictation/retry_helpers.h"
#include "settings/builtin_entries.h"
#include "settings/settings_store.h"

namespace quillora::dictation {

namespace {

constexpr std::string_view kTarget = "quillora_app_lib::actions::transcribe";

// Hands the callable to with_profile together with this context's profile. Callers capture locals
// by reference, so they move those locals away only after the call.
template <class F>
void note(const RouteContext& r, F&& fn) {
  with_profile(r.profile, std::forward<F>(fn));
}

// The label goes only into logs and step details; the two sizes, counted in samples, are what
// steer the segmenting.
struct FrenchVadRoute {
  const char* label;
  size_t chunk_samples;
  size_t silence_samples;
};

// French recordings of 18 s or more are transcribed in pause-aligned segments.
std::optional<FrenchVadRoute> french_vad_route(std::string_view language, float duration_s) {
  if (!is_french_code(language) || duration_s < 18.0f) return std::nullopt;
  // Tested from longest to shortest, so the first match wins. A 50 s recording fails the 60 s
  // test, passes the 45 s one and gets 224000-sample chunks. Reordering the tests would let a
  // lower threshold catch longer recordings.
  if (duration_s >= 60.0f) return FrenchVadRoute{"long_fr_chunk16_silence300", 256000, 4800};
  if (duration_s >= 45.0f) return FrenchVadRoute{"fallback_fr_chunk14_silence500", 224000, 8000};
  if (duration_s >= 30.0f) return FrenchVadRoute{"extended_fr_chunk18_silence300", 288000, 4800};
  if (duration_s >= 21.0f) return FrenchVadRoute{"mid_fr_chunk12_silence500", 192000, 8000};
  return FrenchVadRoute{"short_fr_chunk9_silence300", 144000, 4800};
}

}  // namespace

// The account service is a precondition for both cases. A model name made only of whitespace
// counts as no model, so it also chooses the cloud.
bool cloud_route_chosen(const settings::AppSettings& settings) {
  return settings::account_service_available() &&
         (settings.transcription_engine_mode == settings::TranscriptionEngineMode::GroqCloud ||
          trim_ascii_whitespace(settings.selected_model).empty());
}

CloudAttempt transcribe_in_cloud(const RouteContext& r, const TokenReader& token, const CloudTranscriptionConfig& cloud) {
  // The step's instant is taken before the token is read.
  const auto started = r.clock.steady_now();
  auto answer = transcribe_with_quillora_cloud(r.samples, r.settings, token, cloud);
  CloudAttempt attempt;
  if (answer) {
    note(r, [&](auto& p) {
      p.record_step("transcribe_quillora_cloud", started,
                    fmt::format("chars={} duration_s={}", diagnostics::char_count(*answer), two_decimals(r.duration_s)));
    });
    // Moved only after the step is noted, because the lambda above still counts the characters of
    // the answer.
    attempt.text = std::move(*answer);
    return attempt;
  }
  attempt.error = answer.error().message;
  // Falling back locally depends on the engine having a current model id at this moment. The error
  // text is kept either way.
  attempt.local_fallback = r.engine.current_model_id().has_value();
  note(r, [&](auto& p) {
    p.record_step("transcribe_quillora_cloud", started,
                  std::string(attempt.local_fallback ? "failed_local_fallback" : "failed_no_local_fallback"));
  });
  if (attempt.local_fallback)
    log::warn(kTarget, "Quillora Cloud transcription failed, falling back to local engine: {}", attempt.error);
  return attempt;
}

// Returns an object that remembers the previous model only if a switch really happened. In the
// other cases it stays empty and restore does nothing.
ModelSwitch ModelSwitch::for_language(
    const RouteContext& r, const std::function<std::optional<models::ModelInfo>(const std::string&)>& model_info,
    const FallbackFinder& find_fallback) {
  ModelSwitch made;
  const auto& settings = r.settings;
  auto current_id = r.engine.current_model_id();
  std::optional<models::ModelInfo> current_info;
  if (current_id && model_info) current_info = model_info(*current_id);
  auto fallback =
      select_runtime_fallback_model(current_info, find_fallback, settings.selected_language, settings.translate_to_english);
  if (!fallback) {
    // Warns only for an explicitly chosen language missing from the model's list; "auto" names no
    // language to check.
    if (current_info && is_parakeet_v3_model(current_info->id) && settings.selected_language != "auto" &&
        !models::is_language_in_list(current_info->supported_languages, settings.selected_language))
      log::warn(kTarget,
                "Parakeet V3 is being used with unsupported language '{}', and no downloaded fallback model was "
                "available.",
                settings.selected_language);
    return made;
  }
  // The chosen model is already loaded, so there is nothing to load now or to restore later.
  if (current_id && fallback->model.id == *current_id) return made;
  const auto switch_start = r.clock.steady_now();
  log::info(kTarget, "{}. Temporarily switching from Parakeet V3 to '{}' ({})", fallback->reason, fallback->model.name,
            fallback->model.id);
  if (auto loaded = r.engine.load_model(fallback->model.id); !loaded) {
    log::warn(kTarget, "Failed to load fallback model '{}' after Parakeet V3 compatibility check: {}",
              fallback->model.id, loaded.error().message);
    return made;
  }
  // Set only after the load succeeded; a failed load must not make restore reload a model that was
  // never replaced.
  made.switched_from_ = current_id;
  note(r, [&](auto& p) {
    p.set_model(fallback->model.id, fallback->model.name);
    p.record_step("model_switch_runtime_override", switch_start, fallback->reason);
  });
  return made;
}

// Does not clear the remembered id, so each call on a switched object loads the original model
// again.
void ModelSwitch::restore(const RouteContext& r, bool record) const {
  if (!switched_from_) return;
  const auto restore_start = r.clock.steady_now();
  auto loaded = r.engine.load_model(*switched_from_);
  // The reload above happens regardless of this flag, which only governs the warning and the
  // profile entries.
  if (!record) return;
  if (!loaded) {
    log::warn(kTarget, "Failed to restore original model: {}", loaded.error().message);
    return;
  }
  std::optional<std::string> name;
  // Read after the reload, so the name describes the restored model; it stays empty if the engine
  // reports no model info.
  if (auto info = r.engine.current_model_info()) name = info->name;
  note(r, [&](auto& p) {
    p.record_step("restore_original_model", restore_start, *switched_from_);
    p.set_model(*switched_from_, std::move(name));
  });
}

// Empty when no French route fits or segmenting fails. A failed or rejected full retry does not
// empty the result: the segmented text stands.
std::optional<std::string> transcribe_french_segments(const RouteContext& r,
                                                      std::chrono::steady_clock::time_point started) {
  const auto& language = r.settings.selected_language;
  auto route = french_vad_route(language, r.duration_s);
  if (!route) return std::nullopt;
  auto routed =
      transcribe_in_segments(r.engine, r.samples, r.app_context, language, route->chunk_samples, route->silence_samples);
  if (!routed) {
    log::warn(kTarget, "French VAD-aware route {} failed, falling back to first pass: {}", route->label,
              routed.error().message);
    return std::nullopt;
  }
  // A suspect tail triggers one more pass over the whole recording, with dithered audio, and its
  // text must win against the segmented one.
  if (routed->suspect_tail) {
    const auto retry_start = r.clock.steady_now();
    auto retry = r.engine.recognize_speech(dither_long_french_audio(r.samples, language, r.samples.size()), r.app_context);
    std::string detail;
    if (!retry) {
      log::warn(kTarget, "French VAD-aware full retry failed: {}", retry.error().message);
      detail = "failed";
    } else if (accept_full_retry(routed->text, retry->text, r.duration_s, language)) {
      log::debug(kTarget, "French VAD-aware full retry promoted: '{}' -> '{}'", routed->text, retry->text);
      routed->text = retry->text;
      // The promoted full pass counts as one more chunk, so three segments are reported as
      // chunks=4.
      ++routed->segment_count;
      detail = "promoted";
    } else {
      detail = "rejected";
    }
    note(r, [&](auto& p) { p.record_step("french_vadaware_full_retry", retry_start, detail); });
  }
  // Timed from the caller's start, so this step also covers any full retry noted just before it.
  note(r, [&](auto& p) {
    p.record_step("transcribe_primary", started,
                  fmt::format("{} chars={} chunks={} duration_s={}", route->label, diagnostics::char_count(routed->text),
                              routed->segment_count, two_decimals(r.duration_s)));
  });
  log::debug(kTarget, "French VAD-aware route {} in {}ms: '{}'", route->label, elapsed_ms(started, r.clock),
             routed->text);
  return std::move(routed->text);
}

// A failure is noted as a step and handed back unchanged, leaving the caller to deal with it.
Result<transcription::TranscriptionOutput> transcribe_whole(const RouteContext& r,
                                                            std::chrono::steady_clock::time_point started) {
  auto output = r.engine.recognize_speech(r.samples, r.app_context);
  if (!output) {
    note(r, [&](auto& p) { p.record_step("transcribe_primary", started, std::string("error")); });
    return output;
  }
  note(r, [&](auto& p) {
    // The engine's own stage timings go in before the step that encloses them.
    p.append_steps(output->stage_timings);
    p.record_step("transcribe_primary", started,
                  fmt::format("chars={}, duration_s={}", diagnostics::char_count(output->text),
                              two_decimals(r.duration_s)));
  });
  log::debug(kTarget, "Transcription in {}ms: '{}'", elapsed_ms(started, r.clock), output->text);
  return output;
}

// Empty when the score calls for no retry, the retry fails or it is rejected; in each case the
// first text remains valid.
std::optional<std::string> retry_doubtful_first_pass(const RouteContext& r, const std::string& text,
                                                     const transcription::FirstPassAssessment& first_pass) {
  const auto& language = r.settings.selected_language;
  if (!should_route_assessment_retry(language, first_pass.score)) return std::nullopt;
  const auto retry_start = r.clock.steady_now();
  auto retry = transcribe_french_chunk14(r.engine, r.samples, r.app_context);
  // Stays as it is unless the retry returns a text to judge.
  std::string detail = "failed";
  std::optional<std::string> promoted_text;
  if (!retry) {
    log::warn(kTarget, "Parakeet assessment chunk14 fallback failed: {}", retry.error().message);
  } else {
    // The new text is scored for the same duration and language, and acceptance weighs both texts
    // along with both scores.
    const auto reassessed = transcription::assess_parakeet_first_pass(retry->text, r.duration_s, language, {});
    const bool promoted = accept_assessment_retry(text, first_pass.score, retry->text, reassessed.score);
    detail = fmt::format("{} chunks={} score={}->{}", promoted ? "promoted" : "rejected", retry->segment_count,
                         two_decimals(first_pass.score), two_decimals(reassessed.score));
    if (promoted) promoted_text = std::move(retry->text);
  }
  note(r, [&](auto& p) { p.record_step("parakeet_assessment_chunk14_fallback", retry_start, detail); });
  return promoted_text;
}

}  // namespace quillora::dictation
