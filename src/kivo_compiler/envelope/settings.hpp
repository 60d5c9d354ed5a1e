// The image key ENCRYPT_KEY, shared by the compiler and the analyser.
#pragma once
#include <string>

namespace kivo::envelope {

inline constexpr const char* ENCRYPT_KEY_DEFAULT = "QuirnalDeploy2.71828182846";
inline constexpr const char* ENCRYPT_KEY_ENV = "KVI_ENCRYPT_KEY";

// KVI_ENCRYPT_KEY when set, otherwise the shipped key. A set key that the
// cipher cannot take (empty, over 256 characters) is a UserError naming
// the setting.
std::string encrypt_key();

}  // namespace kivo::envelope
