#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

// The media players of the desktop session, as the session bus's MPRIS interface shows
// them: each player is a bus name "org.mpris.MediaPlayer2.<name>".
namespace quillora::platform {

class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  // The bus names of the players running now.
  virtual Result<std::vector<std::string>> players() = 0;
  // "Playing", "Paused" or "Stopped"; an error when the player does not answer in time.
  virtual Result<std::string> playback_status(const std::string& player) = 0;
  virtual Status pause(const std::string& player) = 0;
  virtual Status play(const std::string& player) = 0;
};

// MPRIS over the session bus (GDBus); every call waits at most `call_timeout`.
std::shared_ptr<MediaPlayers> make_mpris_media_players(
    std::chrono::milliseconds call_timeout = std::chrono::milliseconds(500));

}  // namespace quillora::platform
