/*
 * Returns the image key from the KVI_ENCRYPT_KEY environment variable, or the shipped default when
 * it is unset; only a set value is checked against the cipher's range of 1 to 256 characters.
 */
#include "kivo_compiler/envelope/settings.hpp"

#include <cstdlib>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::envelope {

std::string encrypt_key() {
  const char* env = std::getenv(ENCRYPT_KEY_ENV);
  if (!env) return ENCRYPT_KEY_DEFAULT;
  const std::string key = env;
  // The cipher takes keys of 1 to 256 characters.
  if (key.empty() || key.size() > 256)
    throw UserError(std::string(ENCRYPT_KEY_ENV) +
                    ": The key must be between at least 1 character in length and no more than 256");
  return key;
}

}  // namespace kivo::envelope
