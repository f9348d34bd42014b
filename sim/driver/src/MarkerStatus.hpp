#pragma once

#include <optional>

namespace SimDriver::Detail {

enum class MarkerFile { Regular, Directory, CharacterDevice };

// For a marker path: 0 with the kind of file, or -1 with errno set; none for any other path.
// Takes no lock and allocates nothing.
std::optional<int> MarkerStatus(const char* path, MarkerFile& file) noexcept;

} // namespace SimDriver::Detail
