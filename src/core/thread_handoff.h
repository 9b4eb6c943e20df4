#pragma once

// A piece of work handed from one thread to another through a queue ThreadSanitizer
// cannot see into (GLib's main contexts, which are not built with it, and whose locks
// the sanitizer run ignores): the hand-off is told to the sanitizer, so that the work's
// making on one thread and its run on the other are not taken for a race. Nothing in
// any other build.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace quillora {

// Called by the thread that queues `work`, once it is made and before it is queued.
inline void handed_over(const void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(work));
#else
  (void)work;
#endif
}

// Called by the thread that runs (or frees) `work`, before it touches it.
inline void taken_over(const void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(work));
#else
  (void)work;
#endif
}

}  // namespace quillora
