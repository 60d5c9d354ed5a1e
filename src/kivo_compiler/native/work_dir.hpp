// The C toolchain's work directory of this compile.
#pragma once
#include <filesystem>

namespace kivo::native {

// A fresh temporary directory made on first use, $TMPDIR/kivo-c.<pid>.XXXXXX,
// locked while this process lives and removed when the program ends unless
// kept (-v keeps it and says where). A killed compile cannot remove its
// own: before making one, those whose process is gone are removed. A kept
// directory is named kivo-c.XXXXXX and is never removed by a later compile;
// keeping is decided before first use.
std::filesystem::path work_dir();
void keep_work_dir(bool keep);

// Removes the work directories in `base` that are ours (same user) and
// whose process is gone.
void remove_stale_work_dirs(const std::filesystem::path& base);

}  // namespace kivo::native
