#pragma once

namespace quillora::commands {

// Whether a command runs to its end on the thread that delivers page calls (Sync) or as
// a task of the async runtime (Async).
enum class ExecutionMode { Sync, Async };

}  // namespace quillora::commands
