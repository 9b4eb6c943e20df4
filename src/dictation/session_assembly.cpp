#include "dictation/session_assembly.h"

namespace quillora::dictation {}  // namespace quillora::dictation
