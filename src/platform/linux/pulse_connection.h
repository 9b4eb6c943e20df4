#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

// One connection to the PulseAudio sound server (also PipeWire's PulseAudio service),
// shared by the capture, playback and mute code of this folder.
namespace quillora::platform::linux_audio {

std::string pulse_error(pa_context* context);

// A threaded main loop (its thread runs every libpulse callback, with the loop lock
// held) and a context on it, connected and ready.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Holds the loop lock for a scope.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits (loop lock held) until the operation has finished.
  void wait_for(pa_operation* op);
  // Runs an operation whose callback reports success (pa_context_success_cb_t), waiting
  // for it (loop lock held); the server's error when it refused.
  Status run_success_op(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // Called on the loop thread when the context leaves the ready state.
  void set_context_lost(std::function<void()> handler) { on_lost_ = std::move(handler); }

 private:
  Connection() = default;
  static void on_context_state(pa_context* context, void* self_ptr);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  std::function<void()> on_lost_;
};

}  // namespace quillora::platform::linux_audio
