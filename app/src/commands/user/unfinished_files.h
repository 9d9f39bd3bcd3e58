#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files and folders that a job writes under a name of the program's own and
// renames or removes when it is done: a partial result beside its final name,
// a project folder being saved. A kill leaves them where they are; so that
// the next start can remove them, and them alone, every one is first noted
// in a ledger of this process (one path a line, under the application data
// folder). At start-up the ledgers of processes that have ended are worked
// off: a listed path that still exists and still carries a partial name goes.
//
// Safe on any thread; a note is one appended line.
namespace vorlane::unfinished {

namespace fs = std::filesystem;

// Where the ledgers live (`<app data>/unfinished`); set once at start-up.
// Until it is set, notes are not kept (and nothing is swept).
void set_ledger_folder(const fs::path& folder);

// A hidden name of the program's own beside a result: ".{stem}.{32 hex}.partial"
// followed by ".{extension}" when one is given (tools that choose a format by
// name then choose the result's).
std::string partial_name(std::string_view stem, std::string_view extension);
// True for names partial_name makes.
bool is_partial_name(std::string_view file_name);

// Notes `path` (a partial name) before it is created.
void note(const fs::path& path);

// Works off the ledgers of ended processes; the number of paths removed.
size_t sweep();

// What a killed job leaves in the scratch folder (<temp>/vorlane-temp) under
// names of the program's own that no finished job keeps there: partial audio
// extractions `.{stem}.{32 hex}.part.{ext}`, upload copies
// `base64_media_upload_{32 hex}.{ext}` and `remote_media_upload_…`, the work
// folders `one-sentence-render-{32 hex}` and `voice-clone-merge-{32 hex}`,
// the cut scripts `oral-pipeline/oral-filter-{32 hex}.txt`, the work folders
// `video-work/{job}-{32 hex}`, and partial names. What a job hands on (an
// extracted track, a preview, a shortened talk, a media bridge, what the
// copy extraction fetched) stays. `subfolder` is the entry's folder below the
// scratch folder ("" for the scratch folder itself).
bool is_scratch_leftover(std::string_view subfolder, std::string_view name, bool is_folder);

// Removes those leftovers from `scratch`; the caller makes sure that no
// running instance works there. A link goes as a link. The number removed.
size_t sweep_scratch_leftovers(const fs::path& scratch);

// The copies `vorlane-{platform}-cookies-{Unix ms}.sqlite` of a browser's
// cookie store that a count was killed with, removed from the temp folder;
// the caller makes sure that no running instance counts now. The number removed.
bool is_cookie_copy_name(std::string_view name);
size_t sweep_cookie_copies(const fs::path& temp);

// The files `.{name}.{pid}.{8 hex}.tmp` that the program's state writers
// leave beside a state file when they are killed: removed from `folder` (not
// its subfolders) when that process has ended. The number removed.
size_t sweep_state_writer_leftovers(const fs::path& folder);

}
