/*
 * Pauses the media players that are playing and later resumes those still paused. Both operations
 * ask each player for its status before acting, and share one list, guarded by a mutex, of what is
 * owed a resume.
 */
#include "audio/media_control.h"

#include <fmt/format.h>

#include "core/log.h"

namespace quillora::audio {
namespace {

// "[SystemMediaKey]", "[]".
std::string list_text(const std::vector<MediaPause>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += debug_name(list[i].method);
  }
  return out + "]";
}

}  // namespace

std::string_view debug_name(MediaPauseMethod method) {
  switch (method) {
    case MediaPauseMethod::Spotify: return "Spotify";
    case MediaPauseMethod::AppleMusic: return "AppleMusic";
    case MediaPauseMethod::Playerctl: return "Playerctl";
    case MediaPauseMethod::SystemMediaKey: return "SystemMediaKey";
  }
  return "SystemMediaKey";
}

MediaController::MediaController(std::shared_ptr<platform::MediaPlayers> players) : players_(std::move(players)) {}

void MediaController::pause_active_media() {
  std::lock_guard lock(mutex_);
  // A pause never undone is not forgotten: the players it left paused stay owed a
  // resume (forgetting them would leave the user's media paused for good).
  MediaPause pause{MediaPauseMethod::SystemMediaKey, {}};
  // Has to run before the list is cleared. With A still paused from earlier and B now playing, the
  // new single entry holds both.
  for (const auto& earlier : paused_)
    for (const auto& player : earlier.players) {
      auto status = players_->playback_status(player);
      if (status && *status == "Paused") pause.players.push_back(player);
    }
  paused_.clear();
  // Without a players object this becomes a failed result, and the block is skipped.
  if (auto players = players_ ? players_->players() : Result<std::vector<std::string>>(fail("no media players"))) {
    for (const auto& player : *players) {
      auto status = players_->playback_status(player);
      if (!status || *status != "Playing") continue;
      // Only a player whose pause succeeded is recorded, so a later resume never starts one this
      // call failed to stop.
      if (players_->pause(player)) pause.players.push_back(player);
    }
  }
  if (!pause.players.empty()) paused_.push_back(std::move(pause));
  log::debug(kMediaControlLogTarget, "media_control: paused {}", list_text(paused_));
}

void MediaController::resume_paused_media() {
  // Held across the calls to the players, so a pause and a resume cannot interleave.
  std::lock_guard lock(mutex_);
  if (paused_.empty()) return;
  log::debug(kMediaControlLogTarget, "media_control: resuming {}", list_text(paused_));
  auto list = std::move(paused_);
  // The list is emptied before playing starts, so a player that fails to resume is not tried
  // again.
  paused_.clear();
  for (const auto& pause : list)
    for (const auto& player : pause.players) {
      auto status = players_->playback_status(player);
      if (status && *status == "Paused") (void)players_->play(player);
    }
}

std::vector<MediaPause> MediaController::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

}  // namespace quillora::audio
