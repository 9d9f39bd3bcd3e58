#pragma once

#include <fmt/format.h>
#include <packages/resource_formats.h>
#include <string>
#include <string_view>

// The failure texts and diagnostic lines of each program. The application's
// are English and go to its log; the installer's failures are the Chinese
// texts its page shows, and its diagnostics go to standard error.
namespace vorlane::packages_detail {

struct Texts {
    // Files, folders and fingerprints.
    const char* open_file;     // path, error
    const char* read_file;     // path, error
    const char* read_dir;      // folder, error
    const char* relative_path; // error
    const char* create_dir;    // folder, error
    const char* copy;          // source, target, error

    // The installed-state file.
    const char* read_state;      // path, error
    const char* parse_state;     // error
    const char* serialize_state; // error
    const char* write_state;     // path, error

    // The manifest.
    const char* fetch_manifest;            // address, error
    const char* read_manifest;             // error
    const char* manifest_status;           // status
    const char* fetch_manifest_signature;  // address, error
    const char* manifest_signature_status; // status
    const char* manifest_key;              // error
    const char* manifest_signature;        // error
    const char* parse_manifest;            // error

    // A package download.
    const char* open_part;       // partial file, error
    const char* write_part;      // error
    const char* finish_part;     // error
    const char* download_status; // name, status
    const char* download_stream; // error
    const char* download_failed; // name, error
    const char* create_cache;    // {0} cache folder, {1} error
    const char* checksum;        // name, expected digest, actual digest

    // Putting a package in place.
    const char* create_parent;  // parent, error
    const char* lock_install;   // name, error
    const char* create_staging; // staging folder, error
    const char* missing_source; // source folder
    const char* back_up;        // target, error
    const char* install_failed; // {0} name, {1} target, {2} message of the move
    const char* move;           // source, target, error
    const char* remove_source;  // source, error
    const char* remove;         // folder, error
    const char* restore;        // backup, error
    const char* clean_up;       // backup, error
};

const Texts& texts_of(ResourceTexts texts);

template<typename... Args>
std::string say(const char* text, Args&&... args)
{
    return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
}

// A diagnostic line: the application's log (target "resource_update"), or the
// installer's standard error.
enum class Note {
    Info,
    Warn,
};
void note(ResourceTexts texts, Note level, std::string_view message);

std::string io_error(const std::error_code& error);

}
