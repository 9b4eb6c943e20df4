#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media_players.h"

// Pausing other applications' media while the user dictates, and resuming it after.
namespace quillora::audio {

inline constexpr std::string_view kMediaControlLogTarget = "quillora_app_lib::platform::media_control";

enum class MediaPauseMethod : uint8_t { Spotify = 0, AppleMusic = 1, Playerctl = 2, SystemMediaKey = 3 };
std::string_view debug_name(MediaPauseMethod method);

// One pause this system made: how, and the players it paused.
struct MediaPause {
  MediaPauseMethod method = MediaPauseMethod::SystemMediaKey;
  std::vector<std::string> players;
};

// The paused-media list. On this platform a pause goes to each MPRIS player that is
// playing (one call per player, each with its own time limit; a player that does not
// answer is skipped), and a resume plays again only those of them still paused, so a
// player the user stopped or started meanwhile is left alone.
class MediaController {
 public:
  explicit MediaController(std::shared_ptr<platform::MediaPlayers> players);

  // Pauses what plays and records the pause when it paused anything; players an earlier
  // pause left paused (no resume came) are kept in it.
  void pause_active_media();
  // Undoes the recorded pauses and empties the list.
  void resume_paused_media();

  std::vector<MediaPause> paused() const;

 private:
  std::shared_ptr<platform::MediaPlayers> players_;
  mutable std::mutex mutex_;
  std::vector<MediaPause> paused_;
};

}  // namespace quillora::audio
