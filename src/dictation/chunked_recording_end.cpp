#include "dictation/chunked_recording_end.h"

namespace quillora::dictation {}  // namespace quillora::dictation
