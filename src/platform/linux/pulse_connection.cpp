#include "platform/linux/pulse_connection.h"

#include <fmt/format.h>

namespace quillora::platform::linux_audio {

std::string pulse_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name) {
  auto connection = std::unique_ptr<Connection>(new Connection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return fail("cannot create the PulseAudio main loop");
  connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name.c_str());
  if (!connection->context_) return fail("cannot create the PulseAudio context");
  pa_context_set_state_callback(connection->context_, &Connection::on_context_state, connection.get());
  Lock lock(connection->loop_);
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return fail("cannot start the PulseAudio main loop");
  connection->started_ = true;
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(fmt::format("cannot connect to the sound server: {}", pulse_error(connection->context_)));
  for (;;) {
    pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state))
      return fail(fmt::format("cannot connect to the sound server: {}", pulse_error(connection->context_)));
    pa_threaded_mainloop_wait(connection->loop_);
  }
  return connection;
}

Connection::~Connection() {
  if (context_) {
    if (started_) pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_) {
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

void Connection::wait_for(pa_operation* op) {
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(op);
}

Status Connection::run_success_op(const std::function<pa_operation*(pa_context_success_cb_t, void*)>& start) {
  struct Outcome {
    pa_threaded_mainloop* loop;
    int success = 0;
  } outcome{loop_};
  auto on_done = [](pa_context*, int success, void* outcome_ptr) {
    auto* o = static_cast<Outcome*>(outcome_ptr);
    o->success = success;
    pa_threaded_mainloop_signal(o->loop, 0);
  };
  pa_operation* op = start(on_done, &outcome);
  if (!op) return fail(pulse_error(context_));
  wait_for(op);
  if (!outcome.success) return fail(pulse_error(context_));
  return ok();
}

void Connection::on_context_state(pa_context* context, void* self_ptr) {
  auto* self = static_cast<Connection*>(self_ptr);
  pa_context_state_t state = pa_context_get_state(context);
  if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->on_lost_) self->on_lost_();
  pa_threaded_mainloop_signal(self->loop_, 0);
}

}  // namespace quillora::platform::linux_audio
