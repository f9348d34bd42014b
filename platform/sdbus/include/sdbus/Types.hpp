#pragma once

#include <compare>
#include <string>
#include <utility>

namespace sdbus::types {

// Kept apart from std::string so a path and a plain string never mix up as map keys.
class object_path {
public:
    object_path() = default;
    explicit object_path(const char* path) : path_(path) {}
    explicit object_path(std::string path) : path_(std::move(path)) {}

    const std::string& str() const noexcept { return path_; }
    const char* c_str() const noexcept { return path_.c_str(); }

    friend bool operator==(const object_path&, const object_path&) = default;
    friend std::strong_ordering operator<=>(const object_path&, const object_path&) = default;

private:
    std::string path_;
};

} // namespace sdbus::types
