#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostics/pipeline_profiler.h"
#include "insertion/insertion_services.h"

// The paste step of a dictation: marks the operation as pasting, moves the paste onto
// the main thread and there closes the operation as completed or failed.
namespace quillora::insertion {

// Runs after the paste, successful or not (the history save); never for an operation
// that is no longer current.
using AfterPaste = std::function<void()>;

void dispatch_text_insertion(const InsertionServices& services, uint64_t operation_id, std::string text,
                             std::shared_ptr<diagnostics::SharedProfiler> profiler, AfterPaste on_pasted);

// Puts the text on the clipboard after a failure when clipboard_handling allows it.
bool copy_to_clipboard_fallback(const InsertionServices& services, const std::string& text);

}  // namespace quillora::insertion
