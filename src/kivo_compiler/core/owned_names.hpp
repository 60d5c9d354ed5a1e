// Temporary files and folders that carry their owner's process id in their
// name ("<prefix><pid>.<suffix>"), so that a later run can tell the
// leftovers of a killed process from the work of a live one without going
// by age.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::owned {

// "<pid of this process>.": what goes between the prefix and the suffix.
std::string own_tag();

// The owner named in `name`: the prefix, a decimal process id, ".", then
// exactly `suffix_length` letters or digits. Nothing for any other name.
std::optional<pid_t> owner_in_name(std::string_view name, std::string_view prefix,
                                   size_t suffix_length);

// Takes an exclusive advisory lock on an open file or folder without
// waiting; false when another holds it. An owner holds its entry's lock for
// as long as it works there.
bool take_lock(int fd);

// Removes `entry` (a file, or a folder with its contents), named after
// `owner`, when it is a leftover: no process of that id is alive and nobody
// holds the entry's lock (which covers an owner in another process id space
// sharing the folder). Returns whether it was removed.
bool remove_if_owner_gone(pid_t owner, const std::filesystem::path& entry);

}  // namespace kivo::owned
