#include "audio/recording_manager.h"

#include "core/log.h"

// The manager's output mute: the default sink muted while a recording runs, when the
// settings ask for it, and only when the user had not muted it already; only the mute
// this manager made is ever removed.
namespace quillora::audio {

void AudioRecordingManager::apply_mute() {
  auto settings = services_.settings->get_settings();
  std::lock_guard open_lock(open_mutex_);
  std::lock_guard mute_lock(mute_mutex_);
  if (!settings.mute_while_recording || !is_open_ || !services_.output_mute) return;
  if (did_mute_) return;  // already ours
  auto muted = services_.output_mute->default_sink_muted();
  if (muted && *muted) {
    log::debug(kManagerLogTarget, "System already muted by user, skipping app mute");
    return;
  }
  auto sink = services_.output_mute->mute_default_sink();
  if (!sink) {
    log::debug(kManagerLogTarget, "Failed to mute the output: {}", sink.error().message);
    return;
  }
  did_mute_ = true;
  muted_sink_ = std::move(*sink);
  log::debug(kManagerLogTarget, "Mute applied");
}

void AudioRecordingManager::remove_mute() {
  std::lock_guard mute_lock(mute_mutex_);
  if (!did_mute_) return;
  set_system_output_mute_locked(false);
  did_mute_ = false;
  log::debug(kManagerLogTarget, "Mute removed");
}

void AudioRecordingManager::set_system_output_mute_locked(bool muted) {
  if (!services_.output_mute || !muted_sink_) return;
  if (auto set = services_.output_mute->set_sink_muted(*muted_sink_, muted); !set)
    log::debug(kManagerLogTarget, "Failed to change the output mute: {}", set.error().message);
  if (!muted) muted_sink_.reset();
}

}  // namespace quillora::audio
