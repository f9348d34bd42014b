#pragma once

// The marker files that tell device kinds apart. Their file status comes from the simulated
// device, never from the machine: each is a regular file, a directory, missing, or its query
// fails with an error number. Every other path goes to libc.

#include <string>
#include <vector>

namespace SimDriver {

class MarkerFiles {
public:
    // The paths the simulated device answers for.
    static const std::vector<std::string>& Paths();

    static void SetRegularFile(const std::string& path);
    // Something is there, but no regular file.
    static void SetDirectory(const std::string& path);
    static void SetMissing(const std::string& path);
    // The query fails with the error number, as a path behind a directory nobody may read.
    static void SetError(const std::string& path, int error);
    // Every marker missing again.
    static void Reset();
};

} // namespace SimDriver
