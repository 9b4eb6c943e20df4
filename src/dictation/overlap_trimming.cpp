#include "dictation/overlap_trimming.h"

namespace quillora::dictation {}  // namespace quillora::dictation
