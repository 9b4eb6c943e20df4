#include "dictation/chunk_text_checks.h"

namespace quillora::dictation {}  // namespace quillora::dictation
