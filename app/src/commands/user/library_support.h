#pragma once

#include <base/json.h>
#include <base/result.h>
#include <base/sqlite.h>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include <commands/user/json_helpers.h>
#include <commands/user/media_resolve.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small helpers that the local library's commands share beside the common
// path, JSON and media-reference helpers: the clock, UUIDs, column reads and
// safe file names. None keeps state; all are safe from any thread.
namespace vorlane::library {

namespace fs = std::filesystem;

// The wall clock in Unix milliseconds (every createdAt and updatedAt written here).
int64_t now_millis();
// A random version-4 UUID, hyphenated lower case, and as 32 hex digits.
std::string uuid_v4();
std::string uuid_v4_hex();

// Unicode white space trimmed from both ends (ASCII and the common wide blanks).
std::string trim_unicode(std::string_view text);
// Number of Unicode scalar values of a UTF-8 text.
size_t utf8_length(std::string_view text);

// Parses JSON text; none when it is not valid JSON.
std::optional<Json> parse_json(std::string_view text);
// Compact JSON text of a value (invalid UTF-8 replaced).
std::string to_json_text(const Json& value);

// A JSON object filled member by member, in order. Lists of many rows build
// their records with it: an initializer list copies every member once more.
// The keys must differ (they are fixed names): none is looked up on the way.
class JsonObject {
public:
    explicit JsonObject(size_t members)
    {
        m_value.get_ref<Json::object_t&>().reserve(members);
    }
    JsonObject& add(std::string_view key, Json value)
    {
        m_value.get_ref<Json::object_t&>().Container::emplace_back(std::string(key), std::move(value));
        return *this;
    }
    Json take() { return std::move(m_value); }

private:
    Json m_value = Json::object();
};

// A member of an input object (`object`, itself the argument `argument`) for
// an INTEGER column: none when the member is missing or no number (or a
// fraction, unless `cut_fractions`), the callers' defaults then apply. A
// number the column cannot hold (an integer beyond the signed 64-bit range,
// or 1e308 where fractions are cut) is an argument error, never a cast.
Result<std::optional<int64_t>> integer_member(const CommandArgs& args, std::string_view argument, const Json& object, std::string_view key,
    bool cut_fractions = false);

// Every element of a list argument must be a JSON object; the first that is
// not refuses the call with an argument error naming its position.
Result<void> require_objects(const CommandArgs& args, std::string_view argument, const std::vector<Json>& elements);

// Column reads of the current row; none for NULL.
std::optional<std::string> column_text(const sqlite::Statement& statement, int index);
// A text column, or `fallback` for NULL.
std::string column_text_or(const sqlite::Statement& statement, int index, std::string_view fallback);
std::optional<int64_t> column_int(const sqlite::Statement& statement, int index);
std::optional<double> column_real(const sqlite::Statement& statement, int index);

// Runs `sql` with `values` and hands each row to `read`. Failures read
// "<prepare_failure>: {error}" and "<step_failure>: {error}"; an error of
// `read` passes through.
Result<void> for_each_row(sqlite::Database& database, const std::string& sql, const std::vector<sqlite::Value>& values,
    std::string_view prepare_failure, std::string_view step_failure, const std::function<Result<void>(const sqlite::Statement&)>& read);

// BEGIN IMMEDIATE, `work`, COMMIT; rolls back when any step fails. A failure
// to begin or commit reads "<begin_failure>{error}" / "<commit_failure>{error}";
// an error of `work` passes through.
Result<void> in_transaction(sqlite::Database& database, std::string_view begin_failure, std::string_view commit_failure,
    const std::function<Result<void>()>& work);

// Resets a prepared statement, binds `values` and runs it to its end.
Result<void> run_bound(sqlite::Statement& statement, const std::vector<sqlite::Value>& values);

// A text column that must not be NULL; otherwise
// "<failure>: Invalid column type Null at index: {index}, name: {name}".
Result<std::string> required_text(const sqlite::Statement& statement, int index, std::string_view name, std::string_view failure);

// A text made safe as one file-name component: only letters, digits, "-",
// "_" and "." survive, everything else becomes "_", leading dots are dropped
// and the result is capped at 80 bytes; empty input gives `fallback`.
std::string sanitize_file_component(std::string_view text, std::string_view fallback);

// Copies `source` into `folder` as <stem>.<extension>, or <stem>-2.<extension>,
// <stem>-3... when that name is taken; never replaces an existing file, also
// when two copies race for one name.
Result<fs::path> copy_to_unique_file(const fs::path& source, const fs::path& folder, std::string_view stem, std::string_view extension);

// The files of one save that writes a row naming new media files in place of
// old ones. The new files are written under names of their own first; once
// the row is committed, commit() removes the files they replace. A save that
// fails before that removes its new files again (nothing names them) and
// leaves the old row and its files as they were, so a kill or a failed write
// at any point never loses the file a row names.
class StagedFiles {
public:
    StagedFiles() = default;
    // Moves with the save it belongs to (say across an awaited upload).
    StagedFiles(StagedFiles&& other) noexcept;
    StagedFiles& operator=(StagedFiles&& other) noexcept;
    ~StagedFiles();

    void add_new(fs::path file) { m_new.push_back(std::move(file)); }
    void add_replaced(fs::path file) { m_replaced.push_back(std::move(file)); }
    // The row names the new files now: the replaced ones go (failures ignored).
    void commit();

private:
    void discard();
    std::vector<fs::path> m_new;
    std::vector<fs::path> m_replaced;
    bool m_committed = false;
};

// True when `path`, after canonicalisation, lies inside `folder` (also canonical).
bool is_inside_folder(const fs::path& path, const fs::path& folder);
// The same for any of `folders`; the path is resolved once.
bool is_inside_any_folder(const fs::path& path, const std::vector<fs::path>& folders);

}
