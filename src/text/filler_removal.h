#pragma once

#include <string>
#include <string_view>

namespace quillora::text {

// The filler-removal stage: drops hesitation sounds, one copy of a doubled first word,
// leading discourse words and everything before a spoken self-correction, keeping the
// capital of the text's first letter. Never fails; a text of white space only is
// returned as given.
//
// A correction marker ("je veux dire", "veux dire", "I mean", "wait", "enfin") counts
// only as whole words with a comma, semicolon, dash or sentence end right before it, or
// a comma right after it (which goes with it): "send it to the office, I mean the
// client" gives "the client" while "I await your reply" and "I mean it" stay whole.
std::string remove_fillers(std::string_view text);

}  // namespace quillora::text
