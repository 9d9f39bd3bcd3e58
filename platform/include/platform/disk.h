#pragma once

#include <base/result.h>
#include <cstdint>
#include <filesystem>

namespace vorlane::platform {

// The bytes available to the calling user on the file system that holds
// `path`, or that would hold it: the nearest existing folder at or above it
// is asked (statvfs: f_bavail × f_frsize). `path` must be absolute. Fails with
// the system's error text.
Result<uint64_t> available_disk_bytes(const std::filesystem::path& path);

// Whether the calling user may create `path` (absolute): the nearest existing
// folder at or above it is writable and searchable for them.
bool can_create_at(const std::filesystem::path& path);

}
