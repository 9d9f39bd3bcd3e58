#pragma once

#include <base/result.h>
#include <filesystem>
#include <string_view>

// Result files of the media commands. A result's name is claimed by creating
// it exclusively, so two jobs (of this or another instance) never write one
// file and an earlier result is never replaced; the content goes to a hidden
// partial file beside it and is renamed over the claim only when complete, so
// a reader never takes half a file for a result.
namespace vorlane {

namespace fs = std::filesystem;

class StagedOutput {
public:
    // Claims `<stem>.<extension>`, else `<stem>-2.<extension>`, `<stem>-3…` in
    // `folder` (which must exist). The stem is made a safe file-name part.
    // Failure: "Failed to create output file in {folder}: {error}".
    static Result<StagedOutput> claim(const fs::path& folder, std::string_view stem, std::string_view extension);
    // The same for a result named after the user's own file: the stem is kept
    // as it is (any script) when it is one plain name part, else made safe as
    // above; a stem too long for a file name is cut at a character boundary.
    static Result<StagedOutput> claim_named(const fs::path& folder, std::string_view stem, std::string_view extension);

    StagedOutput(StagedOutput&& other) noexcept;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    // Until commit(), both the claim and the partial file go with the object.
    ~StagedOutput();

    // The result's final name.
    const fs::path& path() const { return m_path; }
    // Where the writer writes; it ends in the same extension, so tools that
    // choose a format by name choose the result's.
    const fs::path& partial_path() const { return m_partial; }

    // Moves the finished partial file over the claim. The error is the system's text.
    Result<void> commit();

private:
    StagedOutput(fs::path path, fs::path partial);
    static Result<StagedOutput> claim_exactly(const fs::path& folder, const std::string& stem, const std::string& extension);
    fs::path m_path;
    fs::path m_partial;
    bool m_committed = false;
};

// A fresh folder `<parent>/<prefix>-<uuid>` that goes with everything in it
// when the object goes, unless kept.
class ScratchFolder {
public:
    static Result<ScratchFolder> create(const fs::path& parent, std::string_view prefix);
    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    explicit ScratchFolder(fs::path path)
        : m_path(std::move(path))
    {
    }
    fs::path m_path;
    bool m_kept = false;
};

}
