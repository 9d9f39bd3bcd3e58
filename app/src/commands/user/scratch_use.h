#pragma once

#include <base/result.h>
#include <filesystem>

// The shared scratch folder (<temp>/vorlane-temp) is used by every running
// job of every instance of this user, and clearing it must never pull files
// from under one of them. A job holds a ScratchUse while it works there; the
// clean-up clears the folder only when no job of this process holds one and
// no other instance uses the folder (the start-up scratch lock, held shared
// by each instance that worked there).
namespace vorlane {

class ScratchUse {
public:
    // Blocks while a clean-up of the folder is running in this process. Uses
    // may nest (a job that holds one calls a helper that takes its own).
    explicit ScratchUse(const std::filesystem::path& scratch_folder);
    ~ScratchUse();
    ScratchUse(const ScratchUse&) = delete;
    ScratchUse& operator=(const ScratchUse&) = delete;
};

enum class ScratchRemoval {
    Removed,
    Missing,
    InUse,
};

// Removes the folder with all it holds unless it is in use. The error is the
// system's text of a failed removal.
Result<ScratchRemoval> remove_scratch_unless_in_use(const std::filesystem::path& scratch_folder);

}
