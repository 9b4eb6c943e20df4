// A keyring item's secret (platform/credential_store.cpp): the bytes any program of the
// session may have written under our service's name, as the credential store reads them.
//
// Beyond not crashing: what is answered is well-formed UTF-8, byte for byte what was
// stored; anything else is refused as bad encoding, never cut or repaired into a key.
#include <string>

#include "fuzz_support.h"
#include "platform/credential_store.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  const std::string_view bytes = fuzz::as_text(data, size);
  auto secret = platform::secret_text(bytes);
  FUZZ_CHECK(secret.has_value() == fuzz::valid_utf8(bytes), "a secret was read against its encoding");
  if (secret) {
    FUZZ_CHECK(*secret == bytes, "the secret read is not the secret stored");
  } else {
    FUZZ_CHECK(secret.error().kind == platform::CredentialFailure::bad_encoding, "a refused secret names no encoding");
  }
  return 0;
}
