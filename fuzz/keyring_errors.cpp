// The errors a keyring call may meet (platform/linux/secret_service_errors.cpp): their
// messages are written by whatever program owns the keyring's name on the session bus.
// The first byte picks the error's domain, the second its code, the rest is the message.
//
// Beyond not crashing: every error is told in some words, the description ends with them,
// both are well-formed UTF-8 whatever the message held, and an error that is worth a
// fresh connection is one the keyring did not itself give.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "platform/linux/secret_service_errors.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::prepare_process();
  if (size < 2) return 0;
  const GQuark domains[] = {G_DBUS_ERROR, G_IO_ERROR, SECRET_ERROR, g_quark_from_static_string("other-error")};
  const GQuark domain = domains[data[0] % std::size(domains)];
  const std::string message(fuzz::as_text(data + 2, size - 2));
  GError* error = g_error_new_literal(domain, data[1] % 64, message.c_str());
  for (bool answered_before : {false, true}) {
    const platform::CredentialError told = platform::keyring_error(error, answered_before);
    FUZZ_CHECK(!told.detail.empty(), "an error told in no words");
    FUZZ_CHECK(told.description.ends_with(told.detail), told.description);
    FUZZ_CHECK(is_valid_utf8(told.description), told.description);
  }
  FUZZ_CHECK(!(platform::is_stale_keyring_connection(error) && platform::keyring_answered(error)),
             "an answer of the keyring taken for a stale connection");
  g_error_free(error);
  return 0;
}
