#pragma once

#include <base/result.h>
#include <filesystem>
#include <functional>
#include <string_view>

// Result files of the media commands. The content goes to a hidden partial
// file beside the result (a name of the program's own, noted for the start-up
// sweep, see unfinished_files.h) and gets its final name only when complete,
// by a rename that never replaces a file: the final name never holds half a
// result or an empty one, two jobs (of this or another instance) never write
// one file, and no existing file, the user's or an earlier result, is ever
// replaced.
namespace vorlane {

namespace fs = std::filesystem;

class StagedOutput {
public:
    // The final names tried in order, from attempt 1; an empty path ends the search.
    using NameChoice = std::function<fs::path(int attempt)>;

    // A result named `<stem>.<extension>`, else `<stem>-2.<extension>`,
    // `<stem>-3…` in `folder` (which must exist). The stem is made a safe
    // file-name part. Failure: "Failed to create output file in {folder}: {error}".
    static Result<StagedOutput> claim(const fs::path& folder, std::string_view stem, std::string_view extension);
    // The same for a result named after the user's own file: the stem is kept
    // as it is (any script) when it is one plain name part, else made safe as
    // above; a stem too long for a file name is cut at a character boundary.
    static Result<StagedOutput> claim_named(const fs::path& folder, std::string_view stem, std::string_view extension);
    // A result whose names `names` chooses; the partial file is made from
    // `stem` and `extension` as above.
    static Result<StagedOutput> claim(const fs::path& folder, std::string_view stem, std::string_view extension, NameChoice names);

    StagedOutput(StagedOutput&& other) noexcept;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    // Until commit(), the partial file goes with the object.
    ~StagedOutput();

    // The result's final name: the first free one when claimed, the one it
    // got once committed (a name taken in between is passed over).
    const fs::path& path() const { return m_path; }
    // Where the writer writes; it ends in the same extension, so tools that
    // choose a format by name choose the result's.
    const fs::path& partial_path() const { return m_partial; }

    // Gives the finished partial file the first free final name. The error
    // is the system's text.
    Result<void> commit();

private:
    StagedOutput(fs::path folder, NameChoice names, fs::path partial);
    fs::path m_folder;
    NameChoice m_names;
    fs::path m_path;
    fs::path m_partial;
    bool m_committed = false;
};

// Gives `from` the name `to` only when nothing has that name: false (and
// `from` left as it is) when something has. Across file systems the file is
// copied beside `to` under a partial name first. The error is the system's text.
Result<bool> rename_without_replacing(const fs::path& from, const fs::path& to);

// Results written at a path the page chose (an export, and the overlays drawn
// over it one step after another): a later step of the job may replace such
// a file, and no other existing file. Kept for the life of the process.
void remember_own_output(const fs::path& path);
// Refuses an existing `path` that is not one of the remembered results:
// "Output file already exists: {path}".
Result<void> check_output_replaceable(const fs::path& path);

// A fresh folder `<parent>/<prefix>-<uuid>` that goes with everything in it
// when the object goes, unless kept.
class ScratchFolder {
public:
    static Result<ScratchFolder> create(const fs::path& parent, std::string_view prefix);
    // Takes charge of a folder the caller made.
    static ScratchFolder adopt(fs::path path) { return ScratchFolder(std::move(path)); }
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
