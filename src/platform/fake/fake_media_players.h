/*
 * Keeps player names and playback states in memory and answers the MediaPlayers calls from them. A
 * test adds players and may silence some; pause and play both go through change, which logs the
 * call and stores the new state, so a later playback_status sees it. One mutex guards the states,
 * the silent set and the log, and results are returned by value.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/media_players.h"

namespace quillora::platform::fake {

// Players by bus name with their playback status; a silent one answers nothing.
class FakeMediaPlayers final : public MediaPlayers {
 public:
  void add(const std::string& player, std::string status) {
    std::lock_guard lock(mutex_);
    status_[player] = std::move(status);
  }
  void set_silent(const std::string& player) {
    std::lock_guard lock(mutex_);
    silent_.insert(player);
  }
  // Reads the stored state even of a silent player; an unknown player gives an empty string.
  std::string status(const std::string& player) const {
    std::lock_guard lock(mutex_);
    auto it = status_.find(player);
    return it == status_.end() ? std::string() : it->second;
  }
  // "pause <player>" and "play <player>", in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<std::vector<std::string>> players() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Silent players are listed too, and names come in the map's sorted order.
    for (const auto& [name, status] : status_) out.push_back(name);
    return out;
  }
  Result<std::string> playback_status(const std::string& player) override {
    std::lock_guard lock(mutex_);
    // The count check must come first, because operator[] below would insert an unknown player.
    if (silent_.count(player) || !status_.count(player)) return fail("Timeout was reached");
    return status_[player];
  }
  Status pause(const std::string& player) override { return change(player, "pause", "Paused"); }
  Status play(const std::string& player) override { return change(player, "play", "Playing"); }

 private:
  Status change(const std::string& player, const char* verb, const char* status) {
    std::lock_guard lock(mutex_);
    // A refused call returns before the log and the state are touched.
    if (silent_.count(player) || !status_.count(player)) return fail("Timeout was reached");
    calls_.push_back(std::string(verb) + " " + player);
    status_[player] = status;
    return ok();
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> status_;
  std::set<std::string> silent_;
  std::vector<std::string> calls_;
};

}  // namespace quillora::platform::fake
