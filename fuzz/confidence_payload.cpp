// The per-word confidence stored as JSON text with each history entry, read back by
// TranscriptionConfidencePayload::deserialize.
//
// Beyond not crashing: a payload that reads is written by serialize() as text that
// reads back as the same payload.
#include <string>

#include "fuzz_support.h"
#include "transcription/transcription_output.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  auto payload = transcription::TranscriptionConfidencePayload::deserialize(fuzz::as_text(data, size));
  if (!payload) return 0;
  const std::string stored = payload->serialize();
  auto again = transcription::TranscriptionConfidencePayload::deserialize(stored);
  FUZZ_CHECK(again.has_value(), "a payload that read is written as text that does not: " + stored + "\n" +
                                    again.error().message);
  FUZZ_CHECK(*again == *payload, "a written payload reads back as another: " + stored);
  FUZZ_CHECK(again->serialize() == stored, "a payload read back is written differently: " + stored);
  return 0;
}
