/*
 * Checks that pausing and resuming media touches only players that were playing, using a fake set
 * of players that holds their statuses and logs the pause and play calls. The controller and the
 * test share one fake, so a status the test sets between the two calls is what the resume finds.
 */
#include <gtest/gtest.h>

#include "audio/media_control.h"
#include "platform/fake/fake_media_players.h"

namespace quillora::audio {
namespace {

using platform::fake::FakeMediaPlayers;

TEST(MediaControl, PausesWhatPlaysAndResumesWhatItPaused) {
  struct Case {
    std::string status;      // before the pause
    std::string meanwhile;   // set by the user between pause and resume; empty: nothing
    std::string after;       // after the resume
    // The exact calls in order; in the last case the status is Playing either way, so only the
    // missing play call shows that resume left the player alone.
    std::vector<std::string> calls;
  } cases[] = {
      {"Playing", "", "Playing", {"pause org.mpris.MediaPlayer2.p", "play org.mpris.MediaPlayer2.p"}},
      {"Paused", "", "Paused", {}},
      {"Stopped", "", "Stopped", {}},
      {"Playing", "Stopped", "Stopped", {"pause org.mpris.MediaPlayer2.p"}},
      {"Playing", "Playing", "Playing", {"pause org.mpris.MediaPlayer2.p"}},
  };
  for (const auto& c : cases) {
    auto players = std::make_shared<FakeMediaPlayers>();
    players->add("org.mpris.MediaPlayer2.p", c.status);
    MediaController media(players);
    media.pause_active_media();
    // Adding the same name again replaces the player's status without logging a call.
    if (!c.meanwhile.empty()) players->add("org.mpris.MediaPlayer2.p", c.meanwhile);
    media.resume_paused_media();
    EXPECT_EQ(players->status("org.mpris.MediaPlayer2.p"), c.after) << c.status << "/" << c.meanwhile;
    EXPECT_EQ(players->calls(), c.calls) << c.status << "/" << c.meanwhile;
    // The list is emptied even when the resume played nothing, as after Playing then Stopped.
    EXPECT_TRUE(media.paused().empty());
  }
}

TEST(MediaControl, ASilentPlayerIsSkipped) {
  auto players = std::make_shared<FakeMediaPlayers>();
  players->add("org.mpris.MediaPlayer2.a", "Playing");
  players->add("org.mpris.MediaPlayer2.b", "Playing");
  players->set_silent("org.mpris.MediaPlayer2.a");
  MediaController media(players);
  media.pause_active_media();
  // One entry, naming only b: the silent player neither gets listed nor keeps the other from being
  // paused.
  ASSERT_EQ(media.paused().size(), 1u);
  EXPECT_EQ(media.paused()[0].players, (std::vector<std::string>{"org.mpris.MediaPlayer2.b"}));
}

TEST(MediaControl, ASecondPauseKeepsWhatTheFirstLeftPaused) {
  auto players = std::make_shared<FakeMediaPlayers>();
  players->add("org.mpris.MediaPlayer2.p", "Playing");
  MediaController media(players);
  media.pause_active_media();
  media.pause_active_media();  // no resume in between (a dictation that never stopped)
  // The second pause found the player already paused; had its empty result replaced the first
  // one's, nothing would play here.
  media.resume_paused_media();
  EXPECT_EQ(players->status("org.mpris.MediaPlayer2.p"), "Playing");
}

}  // namespace
}  // namespace quillora::audio
