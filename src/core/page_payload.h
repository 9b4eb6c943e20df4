#pragma once

#include "core/event.h"
#include "core/json_fwd.h"

namespace quillora {

// The page form of `payload`, an object of the type `writer` was made for.
OrderedJson page_payload(PayloadWriter writer, const void* payload);

}  // namespace quillora
