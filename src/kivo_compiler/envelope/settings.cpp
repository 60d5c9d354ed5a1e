#include "kivo_compiler/envelope/settings.hpp"

#include <cstdlib>

namespace kivo::envelope {

std::string encrypt_key() {
  if (const char* env = std::getenv(ENCRYPT_KEY_ENV)) return env;
  return ENCRYPT_KEY_DEFAULT;
}

}  // namespace kivo::envelope
