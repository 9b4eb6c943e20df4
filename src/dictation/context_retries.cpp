#include "dictation/context_retries.h"

namespace quillora::dictation {}  // namespace quillora::dictation
