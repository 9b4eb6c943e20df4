// A toggle dictation on the real program while its sound server dies and comes back twice:
// the private PulseAudio daemon is killed by its pid (as a crash is) and started again on
// the same socket. A microphone that never falls silent carries marker tones after each
// return; the kept recording must hold every one of them, so the dictation went on
// recording as soon as the server was back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "test_support/process.h"
#include "test_support/sound_server.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include "desktop_dictation_support.h"
#include "desktop_history.h"
#include "live_microphone.h"
#include <X11/keysym.h>

namespace quillora {
namespace {

using namespace desktop_dictation;
using Clock = std::chrono::steady_clock;


bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Kills the test's own sound server by its pid, as a crash would, and starts it again on
// the same folder and socket. Returns when it is back (its daemon reports ready), or none.
std::optional<Clock::time_point> crash_and_restart(SoundServer& server) {
  const pid_t pid = sound_server_pid(server);
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return std::nullopt;
  if (!eventually([&] { return process_gone(pid); }, 10s)) return std::nullopt;
  ::waitpid(pid, nullptr, WNOHANG);  // ours only if nobody else adopted it
  // A killed server leaves its pipe and its pid file behind: the pipe source of the next
  // one will not make its pipe again over an old one, and a pid file whose process is not
  // yet reaped (a zombie still answers) stops the next daemon from starting.
  std::error_code removed;
  fs::remove(server.folder() / "mic.fifo", removed);
  fs::remove(server.folder() / "run" / "pulse" / "pid", removed);
  if (!server.restart()) return std::nullopt;
  return Clock::now();
}

// The record streams on the server (one line each).
size_t record_streams(const SoundServer& server) {
  auto outputs = server.run({test_support::find_program("pactl"), "list", "short", "source-outputs"});
  if (outputs.exit_status != 0) return 0;
  return static_cast<size_t>(std::count(outputs.out.begin(), outputs.out.end(), '\n'));
}

// How long after `back` the program's record stream showed on the server again, asked
// every 20 ms for at most 10 s.
std::optional<std::chrono::duration<double>> stream_back_after(const SoundServer& server, Clock::time_point back) {
  const auto end = back + 10s;
  while (Clock::now() < end) {
    if (record_streams(server) > 0) return Clock::now() - back;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The recording's loudness every 100 ms (RMS in hundredths of full scale), to see where
// the sound went when a marker is missing.
std::string loudness(const std::vector<float>& samples) {
  std::string out = "loudness every 100 ms:";
  for (size_t at = 0; at < samples.size(); at += 1600) {
    double sum = 0;
    const size_t end = std::min(samples.size(), at + 1600);
    for (size_t i = at; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    out += " " + std::to_string(static_cast<int>(100 * std::sqrt(sum / static_cast<double>(end - at))));
  }
  return out + "\n";
}

void tap(XSession& display) {
  display.key(XK_Control_L, true);
  display.key(XK_space, true);
  std::this_thread::sleep_for(60ms);
  display.key(XK_space, false);
  display.key(XK_Control_L, false);
}

// Started by a tap, the sound server killed at 2 s and again at 6.7 s (each back within
// half a second), stopped by a tap at 13 s. Markers: 0 at 0.5 s, 1 and 2 a second after
// each return, 3 half a second before the stop. The stream must be back within a second
// of each return, and the recording hold all four markers, in order and as far apart as
// they were played less the time the server was away.
TEST(SoundServerRestartDesktop, AToggleDictationRecordsAgainAsSoonAsTheServerIsBack) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const fs::path data = server.folder() / "data" / "com.quillora.desktop";
  const fs::path log_file = data / "logs" / "quillora.log";
  write_toggle_settings(data, /*keep_recordings=*/true);
  install_model(data);
  XSession display;
  ASSERT_TRUE(display.open());
  LiveMicrophone microphone(server, endless_speech(server));
  auto log = [&] { return read_file(log_file); };

  std::optional<BackgroundProgram> program;
  ASSERT_NO_FATAL_FAILURE(start_program(program, server.folder() / "program-errors.txt", log_file));
  ASSERT_TRUE(eventually([&] { return log().find("Shortcuts initialized successfully") != std::string::npos; }, 120s))
      << log();
  ASSERT_TRUE(eventually([&] { return record_streams(server) > 0; }, 60s)) << "the standby never opened\n" << log();

  const auto t0 = Clock::now();
  tap(display);
  ASSERT_TRUE(eventually([&] { return log().find("Cmd::Start replaying prebuffer") != std::string::npos; }, 30s))
      << log();
  std::this_thread::sleep_until(t0 + 500ms);
  microphone.mark(0);
  const auto mark0 = Clock::now();

  struct Outage {
    Clock::time_point killed, back, marked;
    std::optional<std::chrono::duration<double>> reopened;
  };
  std::vector<Outage> outages;
  for (const auto at : {2000ms, 6700ms}) {
    std::this_thread::sleep_until(t0 + at);
    Outage outage;
    outage.killed = Clock::now();
    const auto back = crash_and_restart(server);
    ASSERT_TRUE(back) << "the sound server did not come back\n" << log();
    outage.back = *back;
    outage.reopened = stream_back_after(server, outage.back);
    std::this_thread::sleep_until(outage.back + 1s);
    microphone.mark(static_cast<int>(outages.size()) + 1);
    outage.marked = Clock::now();
    outages.push_back(outage);
  }
  std::this_thread::sleep_until(t0 + 12500ms);
  microphone.mark(3);
  const auto mark3 = Clock::now();
  std::this_thread::sleep_until(t0 + 13s);
  tap(display);

  const auto rows = history_rows(data, 120s);
  const std::string text = log();
  ASSERT_EQ(rows.size(), 1u) << text;
  // The dictation went on to its text (the generated model decodes the same whatever it hears).
  EXPECT_EQ(rows[0].text, kModelText) << text;
  ASSERT_FALSE(rows[0].file_name.empty()) << text;
  const auto recording = wav_samples(read_file(data / "recordings" / rows[0].file_name));
  ASSERT_FALSE(recording.empty());

  std::optional<double> at[4];
  for (int n = 0; n < 4; ++n) at[n] = marker_at(recording, n);
  std::cout << "recording " << static_cast<double>(recording.size()) / LiveMicrophone::kRate << " s; markers at";
  for (const auto& a : at) std::cout << " " << (a ? *a : -1.0);
  std::cout << "\n";
  for (size_t i = 0; i < outages.size(); ++i) {
    const std::chrono::duration<double> down = outages[i].back - outages[i].killed;
    std::cout << "outage " << i + 1 << ": server away " << down.count() << " s; record stream back "
              << (outages[i].reopened ? outages[i].reopened->count() : -1.0) << " s after the server\n";
    ASSERT_TRUE(outages[i].reopened) << "the stream never came back after outage " << i + 1 << "\n" << text;
    EXPECT_LT(outages[i].reopened->count(), 1.0) << "outage " << i + 1;
  }
  // Each loss and each return is logged with the gap.
  EXPECT_EQ(count_of(text, "Lost microphone stream rejoined"), 2u) << text;
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(at[n]) << "marker " << n << " is not in the recording\n" << loudness(recording) << text;
  // In order, as far apart as they were played less the time nobody recorded (the server
  // away and the stream's way back): never more, and not less than the outages' worth.
  const std::chrono::duration<double> played[3] = {outages[0].marked - mark0, outages[1].marked - outages[0].marked,
                                                   mark3 - outages[1].marked};
  for (int i = 0; i < 3; ++i) {
    const double heard = *at[i + 1] - *at[i];
    const double away = i < 2 ? std::chrono::duration<double>(outages[i].back - outages[i].killed).count() +
                                    outages[i].reopened->count()
                              : 0.0;
    std::cout << "markers " << i << "→" << i + 1 << ": played " << played[i].count() << " s apart, recorded " << heard
              << " s apart\n";
    EXPECT_LE(heard, played[i].count() + 0.05) << i;
    EXPECT_GE(heard, played[i].count() - away - 0.5) << i;
  }
  program->stop();
}

}  // namespace
}  // namespace quillora
