/*
 * Keeps the local history of an eight-stage workflow in SQLite and answers the commands that save,
 * list and delete it. A save writes one workflow_histories row and one workflow_steps row in a
 * single transaction; the lists join both tables, and a deletion removes steps first and then the
 * workflows of that page left without one. The stages share one implementation, chosen by an index
 * into the stage table. The first stage has its own list and deletion, because it also works with
 * video_copy_extract_records rows and with media files on disk. Steps are listed and deleted per
 * page type.
 */
#include "workflow_history.h"

#include <algorithm>
#include <base/log.h>
#include <base/strings.h>
#include <chrono>
#include <cmath>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <commands/user/media_paths.h>
#include <limits>
#include <state/app_state.h>
#include <vector>

namespace vorlane {

using namespace library;
namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::commands::workflow_history";
// The SQL in this file repeats this value as a literal inside COALESCE. Changing it here alone
// would separate newly saved rows from the rows without a page type.
static constexpr std::string_view default_page_type = "voice_agent";
// Must equal the key of stages[0]: save_stage_step compares the two to switch on the handling that
// only the extraction stage gets.
static constexpr std::string_view copy_extract = "copy_extract";

// The key is stored in workflow_steps.stage and also shapes generated step ids, so changing one
// orphans the rows saved under it. The order ranks steps within a workflow, and the title is the
// last resort of derive_history_title.
struct Stage {
    std::string_view key;
    int order;
    std::string_view default_title;
};

// The position in this array is the template argument in the command table: save_stage<2> means
// voice_generate. Inserting or moving an entry would tie the existing commands to other stages.
// The keys are also spliced into SQL text between single quotes, so a key must not contain one.
static constexpr Stage stages[] = {
    { "copy_extract", 1, "文案提取历史" },
    { "copy_edit", 2, "文案编辑历史" },
    { "voice_generate", 3, "语音生成历史" },
    { "video_edit", 4, "Video edit history" },
    { "title_tag", 5, "Title tag history" },
    { "final_video", 6, "Final video history" },
    { "cover_design", 7, "Cover design history" },
    { "publish_delivery", 8, "Publish delivery history" },
};

// Rows written by other tools may carry no page type; they belong to the
// default page.
static constexpr std::string_view step_page = "COALESCE(s.page_type, 'voice_agent')";
// The stage lists filter on the page of the workflow row, while list_workflow_history_steps_local
// filters on the page of the step itself. A save writes the same page to both.
static constexpr std::string_view workflow_page = "COALESCE(w.page_type, 'voice_agent')";

// ---- ids and titles --------------------------------------------------------

std::string new_history_id(std::string_view prefix)
{
    // The id is the prefix, the milliseconds since 1970 and the nanoseconds within the current
    // second. For example, 1700000000.123456789 s gives "workflow-1700000000123-123456700". A
    // clock set before 1970 leaves both numbers at 0.
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    int64_t millis = 0;
    int64_t nanos = 0;
    if (since_epoch.count() > 0) {
        millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        auto total_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        // The remainder keeps the part below one second, and the integer division drops the last
        // two digits: 123456789 becomes 123456700. The number is written without leading zeros.
        nanos = (total_nanos % 1'000'000'000) / 100 * 100;
    }
    return std::string(prefix) + "-" + std::to_string(millis) + "-" + std::to_string(nanos);
}

// One scalar value of UTF-8 text at `at`, moving `at` past it; invalid bytes
// count as one value each.
static uint32_t next_code_point(std::string_view text, size_t& at)
{
    // The caller must make sure that `at` is below the size of the text, as the lead byte is read
    // unchecked.
    auto lead = static_cast<unsigned char>(text[at]);
    // The high bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // Everything else, a stray continuation byte included, is one byte long.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below within the text and still moves `at` forward.
    if (at + length > text.size())
        length = 1;
    uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // Each continuation byte adds six bits. E4 BD A0 starts with 4, then takes in 3D and 20 (hex),
    // which gives 4F60.
    for (size_t index = 1; index < length; ++index)
        value = (value << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3F);
    at += length;
    return value;
}

static bool is_white_space(uint32_t c)
{
    // These are the code points with the Unicode White_Space property, among them the ideographic
    // space 0x3000 that is common in Chinese text.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string normalize_history_title(std::string_view text)
{
    // Works in one pass: runs of white space shrink to one blank, both ends are trimmed and the
    // text is limited to 48 characters. Characters are code points, so the cut never lands inside
    // a multi-byte one.
    std::string joined;
    size_t characters = 0;
    size_t cut = std::string::npos; // byte length after 48 characters
    bool pending_blank = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = at;
        auto c = next_code_point(text, at);
        if (is_white_space(c)) {
            // A blank is only remembered here and written when another character follows. Leading
            // blanks are dropped because nothing is joined yet, and trailing ones are never
            // written: "  a \t b " becomes "a b".
            pending_blank = !joined.empty();
            continue;
        }
        if (pending_blank) {
            // The blank between two words counts towards the 48 as well, so the cut may fall right
            // after it.
            joined += ' ';
            if (++characters == 48)
                cut = joined.size();
            pending_blank = false;
        }
        joined.append(text.substr(start, at - start));
        if (++characters == 48)
            cut = joined.size();
    }
    // Exactly 48 characters come back whole. With 49 the first 48 are kept and "..." is added, so
    // the longest result has 51 characters. `cut` is set whenever this test fails, since the count
    // passed 48 on its way.
    if (characters <= 48)
        return joined;
    return joined.substr(0, cut) + "...";
}

static std::string file_name_of(std::string_view path_text)
{
    // The file name of a path that ends in a slash is empty, so "/media/clip/" is first shortened
    // to "/media/clip" and gives "clip". The size check stops the loop from emptying a path made
    // of slashes only.
    std::string text(path_text);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    auto name = fs::path(text).filename().string();
    if (name == "." || name == ".." || name == "/")
        return {};
    return name;
}

std::string derive_history_title(const Json& input, const Json& output, std::string_view default_title)
{
    // Once a source has been chosen, no later one is tried: if its text normalizes to nothing, the
    // default title is used at once.
    auto normalized_or_default = [&](const std::string& text) {
        auto title = normalize_history_title(text);
        return title.empty() ? std::string(default_title) : title;
    };
    // The order is the explicit title, the text of the output, the link, the file name and finally
    // the default title of the stage.
    if (auto title = json_get_string(input, "title"); !title.empty())
        return normalized_or_default(title);
    if (output.is_object()) {
        // Keys holding a blank or a value that is not a string are passed over, so an empty "text"
        // still lets "cleanedText" name the entry.
        for (auto key : { "text", "extractedText", "cleanedText" }) {
            auto found = output.find(key);
            if (found != output.end() && found->is_string() && !trim_unicode(found->get<std::string>()).empty())
                return normalized_or_default(found->get<std::string>());
        }
    }
    if (auto url = json_get_string(input, "sourceUrl"); !url.empty())
        return normalized_or_default(url);
    if (auto path = json_get_string(input, "sourceFilePath"); !path.empty()) {
        auto name = file_name_of(path);
        // A file name is made of bytes and need not be UTF-8. Such a name is passed over, and the
        // default title is used.
        if (!name.empty() && is_valid_utf8(name))
            return normalized_or_default(name);
    }
    return std::string(default_title);
}

static Json parse_json_text_or(const std::string& text, Json fallback)
{
    // Unreadable text gives the fallback, so one damaged row does not fail a whole list. Text that
    // parses is returned whatever its type, which is why later code still checks for an object.
    auto parsed = parse_json(text);
    return parsed ? std::move(*parsed) : std::move(fallback);
}

// ---- file helpers of the copy-extraction stage ----------------------------

std::optional<int64_t> file_name_timestamp(std::string_view path)
{
    // Finds the last run of at least ten digits in the file name; digits in folder names do not
    // count. "1700000000123_audio_16000.wav" gives 1700000000123, since 16000 is too short to
    // replace it.
    auto name = file_name_of(path);
    if (name.empty())
        return std::nullopt;
    // A later run that is long enough overwrites an earlier one, so with two stamps in a name the
    // one nearer the end wins.
    std::optional<std::string> last_run;
    size_t at = 0;
    while (at < name.size()) {
        if (!std::isdigit(static_cast<unsigned char>(name[at]))) {
            ++at;
            continue;
        }
        size_t start = at;
        while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
            ++at;
        if (at - start >= 10)
            last_run = name.substr(start, at - start);
    }
    if (!last_run)
        return std::nullopt;
    // 19 digits may still fit; more never do.
    if (last_run->size() > 19)
        return std::nullopt;
    // strtoll reports overflow only through errno and never clears it, so a value left by an
    // earlier call would be taken for a failure. The check matters for 19 digits:
    // 9999999999999999999 is above the 64-bit maximum and gives none.
    errno = 0;
    char* end = nullptr;
    auto value = std::strtoll(last_run->c_str(), &end, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::string resolve_downloaded_video_path(std::string_view downloaded_text, std::string_view audio_text)
{
    // Answers the stored path as long as the file exists. Otherwise it looks in the folder of the
    // audio file for the .mp4 that fits best, and falls back to the stored text if none does. The
    // result can therefore be empty or name a file that is gone.
    auto downloaded = trim_unicode(downloaded_text);
    std::error_code error;
    if (!downloaded.empty() && fs::exists(downloaded, error))
        return downloaded;
    auto audio = trim_unicode(audio_text);
    if (audio.empty())
        return downloaded;
    auto folder = fs::path(audio).parent_path();
    if (folder.empty())
        return downloaded;
    // Decides how candidates are measured: with a stamp in the audio name they are compared by the
    // stamps in their names, and with 0 by the time they were last modified.
    int64_t reference = file_name_timestamp(audio).value_or(0);

    // The error code overload keeps a missing or unreadable folder from throwing, so the caller
    // still gets the stored path.
    fs::directory_iterator entries(folder, error);
    if (error)
        return downloaded;
    auto now = fs::file_time_type::clock::now();
    std::optional<std::string> best;
    int64_t best_distance = 0;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        auto& entry = *entries;
        std::error_code entry_error;
        if (!entry.is_regular_file(entry_error))
            continue;
        auto extension = entry.path().extension().string();
        // The extension is compared in lower case, so "CLIP.MP4" is a candidate too.
        if (to_lower_ascii(extension) != ".mp4")
            continue;
        int64_t distance = 0;
        if (reference > 0) {
            auto own = file_name_timestamp(entry.path().string());
            // A video without a stamp is left out here. Its age in seconds could not be compared
            // with the stamp distances of the others.
            if (!own)
                continue;
            // The difference of two 64-bit numbers may not fit; such a candidate is far away anyway.
            long double difference = static_cast<long double>(*own) - static_cast<long double>(reference);
            difference = difference < 0 ? -difference : difference;
            // Tested before the cast, because converting a floating value beyond the 64-bit range
            // is undefined. With the reference 1700000000123, a video stamped 1699999990000 is
            // 10123 away and stays, while 1700000700000 is 699877 away and is dropped.
            if (difference > 600000)
                continue;
            distance = static_cast<int64_t>(difference);
        } else {
            // Without a stamp the distance is the age of the file in seconds, counted from now, so
            // the most recently modified video wins. Files dated in the future are skipped, as
            // their age would be negative.
            auto modified = entry.last_write_time(entry_error);
            if (entry_error || modified > now)
                continue;
            distance = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
        }
        // The limit reads in the unit of the branch taken above. For ages in seconds it is just
        // under seven days.
        if (distance > 600000)
            continue;
        // On equal distance the first one met stays, and the order of a directory listing is not
        // specified.
        if (!best || distance < best_distance) {
            best = entry.path().string();
            best_distance = distance;
        }
    }
    // An error partway through the listing ends the loop, and the best candidate seen so far is
    // still used.
    return best.value_or(downloaded);
}

// ---- shared pieces --------------------------------------------------------

static Result<std::string> page_type_argument(const CommandArgs& args)
{
    auto given = TRY(args.optional_text("pageType"));
    return given.value_or(std::string(default_page_type));
}

// No limit gives 50, and a given one is held between 1 and 200: 0 and -5 become 1, 1000 becomes
// 200. The lower bound matters because SQLite reads a negative LIMIT as no limit at all.
static int64_t bounded_limit(std::optional<int64_t> limit)
{
    if (!limit)
        return 50;
    return std::clamp<int64_t>(*limit, 1, 200);
}

// Takes createdAt from the caller in any JSON number form and squeezes it into 64 signed bits. A
// missing value or one of another type, text included, gives the current time.
static int64_t creation_time_of(const Json& input, int64_t now)
{
    if (!input.is_object())
        return now;
    auto found = input.find("createdAt");
    if (found == input.end() || !found->is_number())
        return now;
    // This case must come before the plain integer one, which also holds for unsigned numbers and
    // would lose the check for values above the signed maximum.
    if (found->is_number_unsigned()) {
        auto value = found->get<uint64_t>();
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
    }
    if (found->is_number_integer())
        return found->get<int64_t>();
    auto value = found->get<double>();
    if (std::isnan(value))
        return 0;
    // The constant is 2 to the power of 63, the first double above the signed maximum. Converting
    // it or anything larger would be undefined, so such values stop at the maximum. At the other
    // end the same number, negated, is exactly the minimum.
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    // The fraction is cut off towards zero: 1700000000123.9 becomes 1700000000123.
    return static_cast<int64_t>(std::trunc(value));
}

// The pointer leads into `input` and is valid only while that value lives unchanged. Null means
// the key is absent; a key holding a JSON null still gives a pointer, so callers treat it as
// given.
static const Json* input_field(const Json& input, std::string_view key)
{
    if (!input.is_object())
        return nullptr;
    auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

// An exception thrown by dump becomes an Error starting with the caller's prefix, so it can travel
// through TRY like other failures.
static Result<std::string> serialize(const Json& value, std::string_view failure)
{
    try {
        return value.dump();
    } catch (const std::exception& error) {
        return Error(std::string(failure) + error.what());
    }
}

// Turns a stage key into the front part of a step id: "copy_edit" gives "step-copy-edit", and
// new_history_id then appends its two numbers.
static std::string step_prefix(std::string_view stage)
{
    std::string prefix = "step-";
    for (auto c : stage)
        prefix += c == '_' ? '-' : c;
    return prefix;
}

// Creates a step or overwrites it, together with its workflow. Ids that the caller leaves out are
// generated and returned, so sending the workflowId back attaches the next stage to the same
// workflow, and sending the stepId back updates the same step.
static Result<Json> save_stage_step(AppHandle& app, const CommandArgs& args, const Stage& stage)
{
    auto input = TRY(args.json("input"));
    auto page_type = TRY(page_type_argument(args));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    // The extraction is where a workflow gets its source. The flag turns on its extra defaults
    // below and lets it overwrite the source columns of the workflow.
    bool extraction = stage.key == copy_extract;

    auto workflow_id = json_get_string(input, "workflowId");
    if (workflow_id.empty())
        workflow_id = new_history_id("workflow");
    auto step_id = json_get_string(input, "stepId");
    if (step_id.empty())
        step_id = new_history_id(step_prefix(stage.key));
    auto source_type = json_get_string(input, "sourceType");
    // Other stages leave the type empty, which lets the statement below keep the type that the
    // workflow already has.
    if (source_type.empty() && extraction)
        source_type = "unknown";
    auto source_url = json_get_string(input, "sourceUrl");
    auto source_file_path = json_get_string(input, "sourceFilePath");
    // An extraction from a local file may name that file only as localVideoPath, so it stands in
    // as the source.
    if (source_file_path.empty() && extraction)
        source_file_path = json_get_string(input, "localVideoPath");
    auto status = json_get_string(input, "status");
    if (status.empty())
        status = "success";
    auto status_text = json_get_string(input, "statusText");

    Json input_value = Json::object();
    // A given inputJson is stored as it is, without merging in the source fields. Without one, an
    // extraction records its source and the other stages store an empty object.
    if (auto* given = input_field(input, "inputJson"))
        input_value = *given;
    else if (extraction)
        input_value = Json { { "sourceType", source_type }, { "sourceUrl", source_url }, { "sourceFilePath", source_file_path } };

    Json output_value;
    // The first of outputJson, output and a value built from "text" is used. The built value of an
    // extraction has a segments entry even when none were sent: it is then an empty array.
    if (auto* given = input_field(input, "outputJson")) {
        output_value = *given;
    } else if (auto* given_output = input_field(input, "output")) {
        output_value = *given_output;
    } else {
        output_value = Json { { "text", json_get_string(input, "text") } };
        if (extraction) {
            auto* segments = input_field(input, "segments");
            output_value["segments"] = segments ? *segments : Json::array();
        }
    }

    // Free-form values are stored (and answered) with their keys in ascending order.
    input_value = with_sorted_keys(input_value);
    output_value = with_sorted_keys(output_value);
    // The same title goes to the step and to the workflow, so a workflow carries the title of the
    // step saved last.
    auto title = derive_history_title(input, output_value, stage.default_title);
    // Used only when a row is new. Neither statement below updates createdAt on a conflict, so
    // saving again keeps the first creation time and with it the place in the stage lists, which
    // sort by it.
    auto created_at = creation_time_of(input, now);
    // Both values become text before the transaction opens, so a value that cannot be serialized
    // fails the save with nothing written.
    auto input_text = TRY(serialize(input_value,
        extraction ? "Failed to serialize copy extract history input: " : "Failed to serialize workflow history input: "));
    auto output_text = TRY(serialize(output_value,
        extraction ? "Failed to serialize copy extract history output: " : "Failed to serialize workflow history output: "));

    // The workflow row and its step are one write.
    TRY(database.transaction("Failed to save workflow step: ", [&]() -> Result<void> {
        // Parameter 10 is 1 for an extraction, which then replaces all three source columns, even
        // with empty text. Another stage sets sourceType only while the stored one is empty, and
        // replaces the link or the file only with a non-empty value. Title, status and page follow
        // the latest save in each case.
        auto workflow = database.execute(
            "INSERT INTO workflow_histories (id, title, sourceType, sourceUrl, sourceFilePath, status, createdAt, updatedAt, page_type) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
            // The source of a workflow is its extraction's: a later step saved under the same
            // workflow (copy edit, speech, titles) without a link or file of its own must not
            // wipe the ones it came from.
            "sourceType = CASE WHEN ?10 OR COALESCE(workflow_histories.sourceType, '') = '' THEN excluded.sourceType "
            "ELSE workflow_histories.sourceType END, "
            "sourceUrl = CASE WHEN ?10 OR excluded.sourceUrl <> '' THEN excluded.sourceUrl ELSE workflow_histories.sourceUrl END, "
            "sourceFilePath = CASE WHEN ?10 OR excluded.sourceFilePath <> '' THEN excluded.sourceFilePath "
            "ELSE workflow_histories.sourceFilePath END, "
            "status = excluded.status, updatedAt = excluded.updatedAt, page_type = excluded.page_type",
            { workflow_id, title, source_type, source_url, source_file_path, status, created_at, now, page_type, extraction ? 1 : 0 });
        if (workflow.is_error())
            return Error("Failed to save workflow history: " + workflow.error().message);
        // Saving under a known step id overwrites everything except the id and createdAt. Even
        // workflowId and stage are replaced, so a step can move to another workflow this way.
        auto step = database.execute(
            "INSERT INTO workflow_steps (id, workflowId, stage, title, inputJson, outputJson, status, statusText, createdAt, updatedAt, page_type) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET workflowId = excluded.workflowId, "
            "stage = excluded.stage, title = excluded.title, inputJson = excluded.inputJson, outputJson = excluded.outputJson, "
            "status = excluded.status, statusText = excluded.statusText, updatedAt = excluded.updatedAt, page_type = excluded.page_type",
            { step_id, workflow_id, std::string(stage.key), title, input_text, output_text, status, status_text, created_at, now, page_type });
        if (step.is_error())
            return Error("Failed to save workflow step: " + step.error().message);
        return {};
    }));

    // Built from the values of this call, not read back from the tables. The source fields are
    // those sent with this step, while the workflow row may have kept an earlier source.
    return Json {
        { "success", true },
        { "workflowId", workflow_id },
        { "stepId", step_id },
        { "stage", stage.key },
        { "title", title },
        { "sourceType", source_type },
        { "sourceUrl", source_url },
        { "sourceFilePath", source_file_path },
        { "status", status },
        { "statusText", status_text },
        { "inputJson", input_value },
        { "outputJson", output_value },
        { "createdAt", created_at },
        { "updatedAt", now },
    };
}

// stage_record reads these columns by position, 0 to 11, and list_workflow_history_steps_local
// appends the stage as column 12. Adding or moving a column means renumbering both. Values of the
// step come before those of its workflow.
static const std::string stage_record_columns = "s.id, s.workflowId, COALESCE(s.title, w.title, ''), COALESCE(w.sourceType, ''), "
                                                "COALESCE(w.sourceUrl, ''), COALESCE(w.sourceFilePath, ''), COALESCE(s.status, w.status, ''), "
                                                "COALESCE(s.statusText, ''), COALESCE(s.inputJson, '{}'), COALESCE(s.outputJson, '{}'), "
                                                "COALESCE(s.createdAt, w.createdAt, 0), COALESCE(s.updatedAt, w.updatedAt, 0)";

// The WorkflowStageRecord of the current row of a query selecting the columns above.
static Result<Json> stage_record(const sqlite::Statement& row, std::string_view stage)
{
    auto id = column_text(row, 0);
    auto workflow_id = column_text(row, 1);
    // Both ids are selected without COALESCE so that a NULL shows up here. It fails the whole list
    // instead of dropping the row silently.
    if (!id || !workflow_id)
        return Error(std::string("Invalid column type Null"));
    return Json {
        { "id", *id },
        { "stepId", *id },
        { "workflowId", *workflow_id },
        { "stage", stage },
        { "title", column_text(row, 2).value_or("") },
        { "sourceType", column_text(row, 3).value_or("") },
        { "sourceUrl", column_text(row, 4).value_or("") },
        { "sourceFilePath", column_text(row, 5).value_or("") },
        { "status", column_text(row, 6).value_or("") },
        { "statusText", column_text(row, 7).value_or("") },
        { "inputJson", parse_json_text_or(column_text(row, 8).value_or("{}"), Json::object()) },
        { "outputJson", parse_json_text_or(column_text(row, 9).value_or("{}"), Json::object()) },
        { "createdAt", column_int(row, 10).value_or(0) },
        { "updatedAt", column_int(row, 11).value_or(0) },
    };
}

// Error prefixes for the three phases of a list query, which let select_stage_records serve two
// commands with different wording. `query` covers both binding and stepping.
struct ListTexts {
    std::string_view prepare;
    std::string_view query;
    std::string_view read;
};

static constexpr ListTexts stage_list_texts {
    "Failed to prepare workflow stage history query: ",
    "Failed to list workflow stage history: ",
    "Failed to read workflow stage history: ",
};

// Returns the newest records of one stage, at most `limit` of them. The caller must pass a limit
// that is already bounded, as it goes straight into the LIMIT clause.
static Result<std::vector<Json>> select_stage_records(sqlite::Database& database, std::string_view stage, const std::string& page_type,
    int64_t limit, const ListTexts& texts)
{
    // The test on w.id makes the left join act as an inner one: a step whose workflow row is gone
    // is not listed.
    auto prepared = database.prepare("SELECT " + stage_record_columns
        + " FROM workflow_steps s LEFT JOIN workflow_histories w ON w.id = s.workflowId WHERE s.stage = ?1 AND w.id IS NOT NULL AND "
        + std::string(workflow_page) + " = ?2 ORDER BY COALESCE(s.createdAt, s.updatedAt, 0) DESC LIMIT ?3");
    if (prepared.is_error())
        return Error(std::string(texts.prepare) + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all({ std::string(stage), page_type, limit }); bound.is_error())
        return Error(std::string(texts.query) + bound.error().message);
    std::vector<Json> records;
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error(std::string(texts.query) + stepped.error().message);
        // A step that yields false marks the end of the rows, not a failure.
        if (!stepped.value())
            break;
        auto record = stage_record(statement, stage);
        if (record.is_error())
            return Error(std::string(texts.read) + record.error().message);
        records.push_back(record.release_value());
    }
    return records;
}

static Result<Json> list_stage_steps(AppHandle& app, const CommandArgs& args, const Stage& stage)
{
    auto limit = bounded_limit(TRY(args.optional_integer("limit")));
    auto page_type = TRY(page_type_argument(args));
    auto database = TRY(open_local_database(app));
    auto records = TRY(select_stage_records(database, stage.key, page_type, limit, stage_list_texts));
    return Json(records);
}

// Blank ids are dropped, so a list of blanks counts as empty and the deletions answer it without
// opening the database. Repeated ids stay in, which does no harm: the second deletion matches no
// row and adds 0 to the count.
static Result<std::vector<std::string>> trimmed_ids(const CommandArgs& args)
{
    auto given = TRY(args.text_list("ids"));
    std::vector<std::string> ids;
    for (auto& id : given) {
        auto trimmed = trim_unicode(id);
        if (!trimmed.empty())
            ids.push_back(std::move(trimmed));
    }
    return ids;
}

// Must run after the steps are deleted and inside the same transaction. It covers every workflow
// of the page that has no step on that page, not just those touched by the current deletion.
static Result<void> clean_empty_workflows(sqlite::Database& database, const std::string& page_type)
{
    auto cleaned = database.execute("DELETE FROM workflow_histories WHERE COALESCE(page_type, 'voice_agent') = ?1 AND id NOT IN "
                                    "(SELECT workflowId FROM workflow_steps WHERE COALESCE(page_type, 'voice_agent') = ?1)",
        { page_type });
    if (cleaned.is_error())
        return Error("Failed to clean empty workflow histories: " + cleaned.error().message);
    return {};
}

// Deletes steps of one stage in a single transaction, so a failure at any id leaves all of them in
// place.
static Result<Json> delete_stage_steps(AppHandle& app, const CommandArgs& args, const Stage& stage)
{
    auto ids = TRY(trimmed_ids(args));
    auto page_type = TRY(page_type_argument(args));
    if (ids.empty())
        return Json { { "success", true }, { "deleted", 0 } };
    auto database = TRY(open_local_database(app));
    // IMMEDIATE takes the write lock right away. If another connection is writing, the command
    // fails here instead of partway through the deletions.
    if (auto begun = database.execute("BEGIN IMMEDIATE"); begun.is_error())
        return Error("Failed to start workflow stage history deletion: " + begun.error().message);
    // Every failure after BEGIN has to leave through this helper, or the transaction would stay
    // open on the connection. The outcome of the ROLLBACK is ignored so that the original error
    // reaches the caller.
    auto rollback_with = [&](std::string text) -> Result<Json> {
        (void)database.execute("ROLLBACK");
        return Error(std::move(text));
    };
    int64_t deleted = 0;
    for (auto& id : ids) {
        // The stage and page conditions keep a command to its own steps: an id belonging to
        // another stage matches nothing and is not an error.
        auto removed = database.execute("DELETE FROM workflow_steps WHERE id = ?1 AND stage = ?2 AND COALESCE(page_type, 'voice_agent') = ?3",
            { id, std::string(stage.key), page_type });
        if (removed.is_error())
            return rollback_with("Failed to delete workflow stage history: " + removed.error().message);
        // changes() speaks for the latest statement only, so it is read right after each deletion.
        // The workflows cleaned up afterwards are not part of the count.
        deleted += database.changes();
    }
    if (auto cleaned = clean_empty_workflows(database, page_type); cleaned.is_error())
        return rollback_with(cleaned.error().message);
    // SQLite can leave the transaction open when COMMIT fails, for example on a busy database, so
    // this path rolls back too.
    if (auto committed = database.execute("COMMIT"); committed.is_error())
        return rollback_with("Failed to commit workflow stage history deletion: " + committed.error().message);
    return Json { { "success", true }, { "deleted", deleted } };
}

// Lists the steps of one workflow across the stages, with no limit on their number. A blank id
// gives an empty list instead of an error.
static Result<Json> list_workflow_history_steps_local(AppHandle& app, const CommandArgs& args)
{
    auto workflow_id = trim_unicode(TRY(args.text("workflowId")));
    auto page_type = TRY(page_type_argument(args));
    if (workflow_id.empty())
        return Json::array();
    auto database = TRY(open_local_database(app));
    // Builds "CASE s.stage WHEN 'copy_extract' THEN 1 ... ELSE 99 END", which sorts by the order
    // of the stage table instead of alphabetically. A stage the table does not know comes last.
    std::string order = "CASE s.stage";
    for (auto& stage : stages)
        order += " WHEN '" + std::string(stage.key) + "' THEN " + std::to_string(stage.order);
    order += " ELSE 99 END";
    // Within a stage the step updated last comes first. Unlike the stage lists, this query also
    // returns steps whose workflow row is missing, with the source columns empty.
    auto prepared = database.prepare("SELECT " + stage_record_columns
        + ", s.stage FROM workflow_steps s LEFT JOIN workflow_histories w ON w.id = s.workflowId WHERE s.workflowId = ?1 AND "
        + std::string(step_page) + " = ?2 ORDER BY " + order + " ASC, COALESCE(s.updatedAt, s.createdAt, 0) DESC");
    if (prepared.is_error())
        return Error("Failed to prepare workflow history steps query: " + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all({ workflow_id, page_type }); bound.is_error())
        return Error("Failed to list workflow history steps: " + bound.error().message);
    Json records = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to list workflow history steps: " + stepped.error().message);
        if (!stepped.value())
            break;
        // Column 12 follows the twelve shared columns. The stage has to come from the row here,
        // because one list mixes several stages.
        auto stage = column_text(statement, 12);
        if (!stage)
            return Error(std::string("Failed to read workflow history step: Invalid column type Null"));
        auto record = stage_record(statement, *stage);
        if (record.is_error())
            return Error("Failed to read workflow history step: " + record.error().message);
        records.push_back(record.release_value());
    }
    return records;
}

// ---- the copy-extraction stage --------------------------------------------

static void set_json_string_if_missing(Json& object, std::string_view key, const std::string& value)
{
    // Fills a gap but never overwrites usable text: the key is set when it is absent, blank or not
    // a string. A blank value is not written, and anything but an object is left alone, because a
    // key can only be set on an object.
    if (trim_unicode(value).empty() || !object.is_object())
        return;
    auto found = object.find(key);
    if (found != object.end() && found->is_string() && !trim_unicode(found->get<std::string>()).empty())
        return;
    object[std::string(key)] = value;
}

// Picks the first text that is not blank, in the order extracted, cleaned, raw, and returns it
// untrimmed. If all are blank, the raw one is returned as it is.
static std::string legacy_text(const std::string& extracted, const std::string& cleaned, const std::string& raw)
{
    if (!trim_unicode(extracted).empty())
        return extracted;
    if (!trim_unicode(cleaned).empty())
        return cleaned;
    return raw;
}

// Lists the saved extraction steps of the page, enriched with media paths from their extraction
// records. Only when the page has no such step are the extraction records themselves listed, in
// the same shape, so a single saved step is enough to switch the list over.
static Result<Json> list_copy_extract_history_local(AppHandle& app, const CommandArgs& args)
{
    auto limit = bounded_limit(TRY(args.optional_integer("limit")));
    auto page_type = TRY(page_type_argument(args));
    auto database = TRY(open_local_database(app));
    static constexpr ListTexts texts {
        "Failed to prepare copy extract history query: ",
        "Failed to list copy extract history: ",
        "Failed to read copy extract history: ",
    };
    auto steps = TRY(select_stage_records(database, copy_extract, page_type, limit, texts));

    Json records = Json::array();
    if (!steps.empty()) {
        // Both statements are prepared once and reused for each step of the list.
        auto lookup = database.prepare("SELECT localVideoPath, downloadedVideoPath, audioPath FROM video_copy_extract_records "
                                       "WHERE sourceUrl = ?1 ORDER BY COALESCE(updatedAt, createdAt, 0) DESC LIMIT 1");
        auto own_record = database.prepare("SELECT localVideoPath, downloadedVideoPath, audioPath FROM video_copy_extract_records WHERE id = ?1");
        // A failing lookup leaves the paths empty; the list itself goes on.
        auto read_paths = [](Result<sqlite::Statement>& lookup_statement, const std::string& key, std::string& local_video, std::string& downloaded,
                              std::string& audio) {
            // Extractions from a local file may have no link; an empty key counts as not found
            // instead of matching records whose link is empty.
            if (key.empty() || !lookup_statement.has_value())
                return false;
            // SQLite refuses new bindings on a statement that has been stepped and not reset, and
            // this one still stands where the previous step of the list left it.
            auto& statement = lookup_statement.value();
            (void)statement.reset();
            if (!statement.bind(1, key).has_value())
                return false;
            auto stepped = statement.step();
            if (!stepped.has_value() || !stepped.value())
                return false;
            local_video = column_text(statement, 0).value_or("");
            downloaded = column_text(statement, 1).value_or("");
            audio = column_text(statement, 2).value_or("");
            return true;
        };
        for (auto& step : steps) {
            std::string local_video, downloaded, audio;
            // The run's own extraction record when the step names it; else the
            // newest record of its link (steps saved before they named it).
            auto record_id = trim_unicode(json_get_string(step["inputJson"], "extractRecordId"));
            // The lookup by link also runs when the step names a record that no longer exists.
            if (!read_paths(own_record, record_id, local_video, downloaded, audio))
                read_paths(lookup, trim_unicode(step["sourceUrl"].get<std::string>()), local_video, downloaded, audio);
            // The path may differ from the recorded one: if that file is gone, a video found
            // beside the audio takes its place.
            auto resolved = resolve_downloaded_video_path(downloaded, audio);
            auto& input = step["inputJson"];
            // The gaps are filled in the reply only; nothing is written back to the database.
            set_json_string_if_missing(input, "localVideoPath", local_video);
            set_json_string_if_missing(input, "downloadedVideoPath", resolved);
            set_json_string_if_missing(input, "audioPath", audio);
            auto& output = step["outputJson"];
            set_json_string_if_missing(output, "downloadedVideoPath", resolved);
            set_json_string_if_missing(output, "audioPath", audio);
            // What the step stored of its own run comes first: two runs of one
            // link each keep their own video.
            auto own = [&](std::string_view key, const std::string& fallback) {
                // The output is asked before the input, and the fallback is used only when neither
                // has text under the key.
                for (auto* source : { &output, &input }) {
                    auto value = trim_unicode(json_get_string(*source, key));
                    if (!value.empty())
                        return value;
                }
                return fallback;
            };
            Json record = Json::object();
            for (auto key : { "id", "stepId", "workflowId", "stage", "title", "sourceType", "sourceUrl", "sourceFilePath" })
                record[key] = step[key];
            record["localVideoPath"] = local_video;
            auto own_video = own("downloadedVideoPath", resolved);
            std::error_code missing;
            // The step's own video is reported only while the file exists; otherwise the path
            // resolved above takes over. A failing check counts as not existing and does not
            // throw.
            record["downloadedVideoPath"] = fs::exists(own_video, missing) ? own_video : resolved;
            record["audioPath"] = own("audioPath", audio);
            for (auto key : { "status", "statusText", "inputJson", "outputJson", "createdAt", "updatedAt" })
                record[key] = step[key];
            records.push_back(std::move(record));
        }
        return records;
    }

    // Reached only when no step was found. Just successful extractions with some text are taken,
    // the most recently updated first.
    auto prepared = database.prepare(
        "SELECT id, sourceType, sourceUrl, localVideoPath, downloadedVideoPath, audioPath, platform, asrMode, status, statusText, "
        "rawTranscript, extractedText, cleanedText, segmentsJson, metadataJson, createdAt, updatedAt FROM video_copy_extract_records "
        "WHERE status = 'success' AND COALESCE(extractedText, cleanedText, rawTranscript, '') != '' AND "
        "COALESCE(page_type, 'voice_agent') = ?1 ORDER BY COALESCE(updatedAt, createdAt, 0) DESC LIMIT ?2");
    if (prepared.is_error())
        return Error("Failed to prepare legacy video copy history query: " + prepared.error().message);
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all({ page_type, limit }); bound.is_error())
        return Error("Failed to list legacy video copy history: " + bound.error().message);
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to list legacy video copy history: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto id = column_text(statement, 0);
        if (!id)
            return Error(std::string("Failed to read legacy video copy history: Invalid column type Null"));
        // Reads from the current row and turns NULL into empty text, so only a missing id can fail
        // a row.
        auto text_at = [&](int index) { return column_text(statement, index).value_or(""); };
        auto source_type = text_at(1);
        auto audio = text_at(5);
        auto resolved = resolve_downloaded_video_path(text_at(4), audio);
        auto text = legacy_text(text_at(11), text_at(12), text_at(10));
        // Only a local extraction has a file of the user as its source; for the other types the
        // field stays empty.
        auto source_file_path = source_type == "local" ? text_at(3) : std::string();
        // The id here is that of the extraction record, which is why
        // delete_copy_extract_history_local tries each id in both tables. The workflow id is made
        // up from it for the reply: record "42" gets "legacy-42".
        records.push_back(Json {
            { "id", *id },
            { "stepId", *id },
            { "workflowId", "legacy-" + *id },
            { "stage", copy_extract },
            { "title", normalize_history_title(text) },
            { "sourceType", source_type },
            { "sourceUrl", text_at(2) },
            { "sourceFilePath", source_file_path },
            { "status", text_at(8) },
            { "statusText", text_at(9) },
            { "inputJson",
                Json {
                    { "sourceType", source_type },
                    { "sourceUrl", text_at(2) },
                    { "sourceFilePath", source_file_path },
                    { "downloadedVideoPath", resolved },
                    { "audioPath", audio },
                    { "platform", text_at(6) },
                    { "asrMode", text_at(7) },
                    { "metadata", parse_json_text_or(text_at(14), Json::object()) },
                } },
            { "outputJson",
                Json {
                    { "text", text },
                    { "rawTranscript", text_at(10) },
                    { "cleanedText", text_at(12) },
                    { "segments", parse_json_text_or(text_at(13), Json::array()) },
                    { "audioPath", audio },
                    { "downloadedVideoPath", resolved },
                } },
            { "createdAt", column_int(statement, 15).value_or(0) },
            { "updatedAt", column_int(statement, 16).value_or(0) },
        });
    }
    return records;
}

// The folders whose files a history deletion may remove: the media folders of
// every media root and the scratch folder.
static std::vector<fs::path> deletable_folders(const AppHandle& app)
{
    // If the media roots cannot be read, only the scratch folder is left. If that is unset too,
    // the list is empty and FileCandidates refuses every file.
    std::vector<fs::path> folders;
    if (auto roots = media_storage_roots(app); roots.has_value()) {
        for (auto& root : roots.value())
            for (auto folder : media_storage_folders())
                folders.push_back(root / folder);
    }
    if (app.state && !app.state->temp_dir.empty())
        folders.push_back(app.state->temp_dir);
    return folders;
}

// Collects the files to remove while the rows naming them still exist. `allowed` must be filled
// before the first file is added, as a file outside these folders goes to `skipped`. Neither list
// holds the same text twice.
struct FileCandidates {
    std::vector<std::string> files;
    Json skipped = Json::array();
    std::vector<fs::path> allowed;

    void offer(const std::string& text)
    {
        // The same path often stands in both the input and the output of a step. The comparison is
        // by text, so two spellings of one file give two entries; the second removal then finds no
        // file, which is not reported as an error.
        if (std::find(files.begin(), files.end(), text) != files.end())
            return;
        bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& folder) { return is_inside_folder(text, folder); });
        if (!inside) {
            // Checked so that a path named by several steps is logged and reported once.
            if (std::find(skipped.begin(), skipped.end(), Json(text)) == skipped.end()) {
                log::warn(log_target, "[vorlaneai] copy extract history deletion left {} alone: outside the media and scratch folders", text);
                skipped.push_back(text);
            }
            return;
        }
        files.push_back(text);
    }

    // For paths taken from stored JSON, which may hold any type or be a link. Anything but the
    // text of an existing regular file is ignored silently.
    void add_local_file_candidate(const Json& object, std::string_view key)
    {
        if (!object.is_object())
            return;
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return;
        auto text = trim_unicode(found->get<std::string>());
        if (text.empty() || text.starts_with("http://") || text.starts_with("https://") || text.starts_with("file://"))
            return;
        std::error_code error;
        // Folders fail this test, here and in add_existing_file, so a deletion never takes a
        // directory.
        if (!fs::is_regular_file(text, error))
            return;
        offer(text);
    }

    // For paths from table columns, where a NULL arrives as empty text and is ignored.
    void add_existing_file(const std::string& value)
    {
        auto text = trim_unicode(value);
        std::error_code error;
        if (text.empty() || !fs::is_regular_file(text, error))
            return;
        offer(text);
    }
};

// The extraction record written by the run of a copy_extract step: the one the
// step names, else (steps saved before they named it) the records of the same
// source whose text is the step's text.
static Result<void> delete_extraction_record_of_step(sqlite::Database& database, const std::string& step_id, const std::string& page_type)
{
    // Reads the step's own JSON to find its record, so it has to run before the step is deleted.
    auto prepared = database.prepare("SELECT COALESCE(inputJson, '{}'), COALESCE(outputJson, '{}') FROM workflow_steps "
                                     "WHERE id = ?1 AND stage = ?2 AND COALESCE(page_type, 'voice_agent') = ?3");
    if (prepared.is_error())
        return Error(prepared.error().message);
    auto statement = prepared.release_value();
    TRY(statement.bind_all({ step_id, std::string(copy_extract), page_type }));
    // No such step is a normal case: the id may belong to an extraction record listed without a
    // step.
    if (!TRY(statement.step()))
        return {};
    auto input = parse_json_text_or(column_text(statement, 0).value_or("{}"), Json::object());
    auto output = parse_json_text_or(column_text(statement, 1).value_or("{}"), Json::object());
    auto record_id = json_get_string(input, "extractRecordId");
    // A named record settles the matter: the comparison by text below is not tried, even if the id
    // matches no row.
    if (!record_id.empty())
        return database.execute("DELETE FROM video_copy_extract_records WHERE id = ?1 AND COALESCE(page_type, 'voice_agent') = ?2", { record_id, page_type });
    auto text = json_get_string(output, "text");
    if (text.empty())
        text = json_get_string(output, "cleanedText");
    auto source_url = json_get_string(input, "sourceUrl");
    auto source_file = json_get_string(input, "sourceFilePath");
    // Text alone is not enough, since two sources can yield the same words; without a link or file
    // to go with it, nothing is removed.
    if (text.empty() || (source_url.empty() && source_file.empty()))
        return {};
    // The tests against '' keep an absent link or file from matching records whose own column is
    // empty. More than one record can match, for instance after repeated runs on one link with the
    // same result.
    return database.execute("DELETE FROM video_copy_extract_records WHERE COALESCE(page_type, 'voice_agent') = ?1 "
                            "AND ((?2 != '' AND sourceUrl = ?2) OR (?3 != '' AND sourceType = 'local' AND localVideoPath = ?3)) "
                            "AND (TRIM(cleanedText) = ?4 OR TRIM(extractedText) = ?4)",
        { page_type, source_url, source_file, text });
}

// Works in three phases: collect the file paths, delete the rows in one transaction, then remove
// the files. The paths come first because they are stored in the rows, and the files go last
// because removing them cannot be rolled back.
static Result<Json> delete_copy_extract_history_local(AppHandle& app, const CommandArgs& args)
{
    auto ids = TRY(trimmed_ids(args));
    // Files are kept unless the caller asks for their removal; the rows are deleted either way.
    auto delete_files = TRY(args.optional_flag("deleteFiles")).value_or(false);
    auto page_type = TRY(page_type_argument(args));
    if (ids.empty())
        return Json { { "success", true }, { "deleted", 0 }, { "matchedFiles", 0 }, { "deletedFiles", 0 }, { "fileErrors", Json::array() } };
    auto database = TRY(open_local_database(app));

    FileCandidates candidates;
    if (delete_files) {
        candidates.allowed = deletable_folders(app);
        auto step_query = database.prepare("SELECT COALESCE(inputJson, '{}'), COALESCE(outputJson, '{}') FROM workflow_steps "
                                           "WHERE id = ?1 AND stage = ?2 AND COALESCE(page_type, 'voice_agent') = ?3");
        if (step_query.is_error())
            return Error("Failed to prepare copy extract file query: " + step_query.error().message);
        auto legacy_query = database.prepare("SELECT downloadedVideoPath, audioPath FROM video_copy_extract_records "
                                             "WHERE id = ?1 AND COALESCE(page_type, 'voice_agent') = ?2");
        if (legacy_query.is_error())
            return Error("Failed to prepare legacy copy extract file query: " + legacy_query.error().message);
        // Each id is looked up in both tables, as the list may have shown either a step or a bare
        // extraction record.
        for (auto& id : ids) {
            auto& step = step_query.value();
            (void)step.reset();
            // The small function lets TRY hand a binding error back as a value, so that binding
            // and stepping share the message below.
            auto stepped = [&]() -> Result<bool> {
                TRY(step.bind_all({ id, std::string(copy_extract), page_type }));
                return step.step();
            }();
            if (stepped.is_error())
                return Error("Failed to load copy extract file paths: " + stepped.error().message);
            if (stepped.value()) {
                auto input = parse_json_text_or(column_text(step, 0).value_or("{}"), Json::object());
                auto output = parse_json_text_or(column_text(step, 1).value_or("{}"), Json::object());
                // Only the downloaded video and the audio are collected. The user's own file,
                // stored as localVideoPath or sourceFilePath, is not a candidate through those
                // keys.
                for (auto key : { "downloadedVideoPath", "audioPath" }) {
                    candidates.add_local_file_candidate(input, key);
                    candidates.add_local_file_candidate(output, key);
                }
            }
            auto& legacy = legacy_query.value();
            (void)legacy.reset();
            auto found = [&]() -> Result<bool> {
                TRY(legacy.bind_all({ id, page_type }));
                return legacy.step();
            }();
            if (found.is_error())
                return Error("Failed to load legacy copy extract file paths: " + found.error().message);
            if (found.value()) {
                // Only the stored video: one found by its name beside the audio
                // may belong to another extraction.
                candidates.add_existing_file(column_text(legacy, 0).value_or(""));
                candidates.add_existing_file(column_text(legacy, 1).value_or(""));
            }
        }
    }

    // From here on, failures go through rollback_with. No file has been touched yet, so a rollback
    // restores the full state from before the command.
    if (auto begun = database.execute("BEGIN IMMEDIATE"); begun.is_error())
        return Error("Failed to start copy extract history deletion: " + begun.error().message);
    auto rollback_with = [&](std::string text) -> Result<Json> {
        (void)database.execute("ROLLBACK");
        return Error(std::move(text));
    };
    int64_t deleted = 0;
    for (auto& id : ids) {
        // The extraction record the same run wrote goes with its step, or the
        // list would show it again once the last step is gone.
        if (auto twin = delete_extraction_record_of_step(database, id, page_type); twin.is_error())
            return rollback_with("Failed to delete legacy copy extract history: " + twin.error().message);
        auto step = database.execute("DELETE FROM workflow_steps WHERE id = ?1 AND stage = ?2 AND COALESCE(page_type, 'voice_agent') = ?3",
            { id, std::string(copy_extract), page_type });
        if (step.is_error())
            return rollback_with("Failed to delete copy extract workflow step: " + step.error().message);
        // Counts the step only. The extraction record removed just before is not included, because
        // changes() reports the latest statement: a step deleted together with its named record
        // counts as 1.
        deleted += database.changes();
        // Handles ids that are extraction records themselves, from the list shown when a page has
        // no steps.
        auto legacy = database.execute("DELETE FROM video_copy_extract_records WHERE id = ?1 AND COALESCE(page_type, 'voice_agent') = ?2",
            { id, page_type });
        if (legacy.is_error())
            return rollback_with("Failed to delete legacy copy extract history: " + legacy.error().message);
        deleted += database.changes();
    }
    if (auto cleaned = clean_empty_workflows(database, page_type); cleaned.is_error())
        return rollback_with(cleaned.error().message);
    if (auto committed = database.execute("COMMIT"); committed.is_error())
        return rollback_with("Failed to commit copy extract history deletion: " + committed.error().message);

    // The rows are already gone for good at this point. A file that cannot be removed therefore
    // does not fail the command; it is reported in fileErrors beside success.
    int64_t deleted_files = 0;
    Json file_errors = Json::array();
    for (auto& file : candidates.files) {
        std::error_code error;
        // remove gives false without an error when the file has vanished since it was collected.
        // Such a file is neither counted nor reported, so matchedFiles can exceed deletedFiles
        // while fileErrors is empty.
        if (fs::remove(file, error))
            ++deleted_files;
        else if (error && error != std::errc::no_such_file_or_directory)
            file_errors.push_back(file + ": " + error.message());
    }
    Json reply {
        { "success", true },
        { "deleted", deleted },
        { "matchedFiles", static_cast<int64_t>(candidates.files.size()) },
        { "deletedFiles", deleted_files },
        { "fileErrors", file_errors },
    };
    // The key is present only when a file was left alone for lying outside the allowed folders, so
    // readers must treat it as optional.
    if (!candidates.skipped.empty())
        reply["skippedFiles"] = candidates.skipped;
    return reply;
}

// ---- the command table ----------------------------------------------------

template<size_t N>
static Result<Json> save_stage(AppHandle& app, const CommandArgs& args)
{
    // Fixing the stage as a template argument gives each command a function of its own with the
    // common (app, args) signature, so the arguments need not carry the stage.
    return save_stage_step(app, args, stages[N]);
}

// Index 0 is not used in the table, because the extraction stage has a list of its own that adds
// media paths.
template<size_t N>
static Result<Json> list_stage(AppHandle& app, const CommandArgs& args)
{
    return list_stage_steps(app, args, stages[N]);
}

// Not used with index 0 either: deleting an extraction also has to remove its record and, on
// request, its files.
template<size_t N>
static Result<Json> delete_stage(AppHandle& app, const CommandArgs& args)
{
    return delete_stage_steps(app, args, stages[N]);
}

// The number in each entry must point to the stage that the command name speaks of. The compiler
// does not check this, so a wrong index would file rows under another stage.
static const CommandEntry commands[] = {
    // {input, pageType?} -> the saved step; {limit?, pageType?} -> [CopyExtractHistoryRecord];
    // {ids, deleteFiles?, pageType?} -> {success, deleted, matchedFiles, deletedFiles, fileErrors}
    { "save_copy_extract_history_local", CommandKind::Sync, save_stage<0> },
    { "list_copy_extract_history_local", CommandKind::Sync, list_copy_extract_history_local },
    { "delete_copy_extract_history_local", CommandKind::Sync, delete_copy_extract_history_local },
    // {workflowId, pageType?} -> [WorkflowStageRecord] in stage order
    { "list_workflow_history_steps_local", CommandKind::Sync, list_workflow_history_steps_local },
    // per stage: {input, pageType?} -> the saved step; {limit?, pageType?} -> [WorkflowStageRecord]; {ids, pageType?} -> {success, deleted}
    { "save_copy_edit_history_local", CommandKind::Sync, save_stage<1> },
    { "list_copy_edit_history_local", CommandKind::Sync, list_stage<1> },
    { "delete_copy_edit_history_local", CommandKind::Sync, delete_stage<1> },
    { "save_voice_generate_history_local", CommandKind::Sync, save_stage<2> },
    { "list_voice_generate_history_local", CommandKind::Sync, list_stage<2> },
    { "delete_voice_generate_history_local", CommandKind::Sync, delete_stage<2> },
    { "save_video_edit_history_local", CommandKind::Sync, save_stage<3> },
    { "list_video_edit_history_local", CommandKind::Sync, list_stage<3> },
    { "delete_video_edit_history_local", CommandKind::Sync, delete_stage<3> },
    { "save_title_tag_history_local", CommandKind::Sync, save_stage<4> },
    { "list_title_tag_history_local", CommandKind::Sync, list_stage<4> },
    { "delete_title_tag_history_local", CommandKind::Sync, delete_stage<4> },
    { "save_final_video_history_local", CommandKind::Sync, save_stage<5> },
    { "list_final_video_history_local", CommandKind::Sync, list_stage<5> },
    { "delete_final_video_history_local", CommandKind::Sync, delete_stage<5> },
    { "save_cover_design_history_local", CommandKind::Sync, save_stage<6> },
    { "list_cover_design_history_local", CommandKind::Sync, list_stage<6> },
    { "delete_cover_design_history_local", CommandKind::Sync, delete_stage<6> },
    { "save_publish_delivery_history_local", CommandKind::Sync, save_stage<7> },
    { "list_publish_delivery_history_local", CommandKind::Sync, list_stage<7> },
    { "delete_publish_delivery_history_local", CommandKind::Sync, delete_stage<7> },
};

// The span refers to the static table above, so it stays valid for the whole run of the program.
std::span<const CommandEntry> workflow_history_commands() { return commands; }

}
