#include "dictation/chunk_text_filters.h"

namespace quillora::dictation {}  // namespace quillora::dictation
