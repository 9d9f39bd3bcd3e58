#pragma once

// The records the hot-video research exchanges with the page and with its
// extractor tools, and the one strict reader all of them are read with.
//
// Reading rules (the same for every record): a record is a JSON object, or
// an array of its field values in declaration order. Unknown keys are
// ignored; a field named twice, a missing field without default, null where
// the field does not allow it, a text that is no string, a count that is no
// non-negative integer (negative, fraction, exponent, string) all fail with
// one reason text in the wording the page's bridge uses elsewhere
// ("missing field `id`", "invalid type: null, expected a string", ...).

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::hot_insight {

// One record's fields as found in its JSON form. Thread-agnostic; the value
// it reads must outlive it.
class RecordReader {
public:
    // `fields` in declaration order. With `short_arrays_take_defaults` the
    // array form may leave fields off its end (they take their defaults);
    // otherwise it must give every field.
    static Result<RecordReader> open(const Json& value, std::string_view record_name, std::span<const std::string_view> fields,
        bool short_arrays_take_defaults = false);

    Result<std::string> text(std::string_view key) const;
    Result<std::string> text_or(std::string_view key, std::string_view fallback) const;
    // A field typed "string, or null": none when absent or null.
    Result<std::optional<std::string>> nullable_text(std::string_view key) const;
    Result<uint64_t> count(std::string_view key) const;
    Result<uint64_t> count_or(std::string_view key, uint64_t fallback) const;
    Result<std::optional<uint64_t>> nullable_count(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<bool> flag_or(std::string_view key, bool fallback) const;
    Result<std::vector<std::string>> text_list_or_empty(std::string_view key) const;
    // Any JSON value (null included); none when absent.
    Result<std::optional<Json>> any(std::string_view key) const;
    // The elements of an array field; an error when it is missing (unless
    // `required` is false: then none) or no array.
    Result<std::optional<std::span<const Json>>> list(std::string_view key, bool required) const;

private:
    RecordReader(const Json& value, std::span<const std::string_view> fields)
        : m_value(value)
        , m_fields(fields)
    {
    }
    // The field's value, none when absent.
    Result<const Json*> find(std::string_view key) const;
    Result<const Json*> require(std::string_view key) const;

    const Json& m_value;
    std::span<const std::string_view> m_fields;
};

// The reasons the reader gives, for the callers' own checks.
std::string invalid_type_text(const Json& value, std::string_view expected);

// `HotVideoSearchInput`, the argument `input` of the hot-video search.
struct HotVideoSearchInput {
    std::string search_url;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> offset;
    std::string keyword;

    static Result<HotVideoSearchInput> read(const Json& value);
};

// `HotVideoItem`: one video as an extractor found it; passed on unchanged.
struct HotVideoItem {
    std::string id;
    std::string url;
    std::string title;
    std::string author;
    std::string author_avatar;
    std::string cover_label;
    std::string cover_url;
    std::string duration_text;
    std::string publish_time;
    uint64_t likes = 0;
    uint64_t comments = 0;
    uint64_t collects = 0;
    std::string topic;
    std::string summary;
    std::string status;

    static Result<HotVideoItem> read(const Json& value);
    Json to_json() const;
};

// `ScriptSearchResult`: the one result line an extractor prints.
struct ScriptSearchResult {
    bool success = false;
    std::vector<HotVideoItem> videos;
    std::optional<uint64_t> total;
    std::optional<std::string> source_mode;
    std::optional<std::string> error;
    std::optional<std::string> page_status;
    std::optional<std::string> page_status_text;
    bool need_user_action = false;
    uint64_t found_count = 0;
    uint64_t valid_count = 0;
    std::vector<std::string> missing_fields;

    static Result<ScriptSearchResult> read(const Json& value);
};

// `HotVideoSearchResult`: the reply of the search, ten keys in their order.
Json hot_video_search_reply(const ScriptSearchResult& result, const std::string& keyword);

// `BlogFetchInput`, the argument `input` of the article fetch.
struct BlogFetchInput {
    std::string url;

    static Result<BlogFetchInput> read(const Json& value);
};

// `SaveIndustryHotSampleVideo`, one video of a sample batch.
struct SaveIndustryHotSampleVideo {
    std::string id;
    std::string url;
    std::string title;
    std::string author;
    std::string author_avatar;
    std::string cover_url;
    std::string duration_text;
    std::string publish_time;
    uint64_t likes = 0;
    uint64_t comments = 0;
    uint64_t collects = 0;
    std::string summary;
    std::string transcript;
    std::string video_path;
    std::string audio_path;
    std::string extraction_status;
    std::string extraction_error;

    static Result<SaveIndustryHotSampleVideo> read(const Json& value);
};

// `SaveIndustryHotSamplesInput`, the argument `input` of the sample save.
struct SaveIndustryHotSamplesInput {
    std::string platform;
    std::string insight_mode;
    std::string source_key;
    std::string source_url;
    std::string keyword;
    std::vector<SaveIndustryHotSampleVideo> videos;
    std::optional<Json> analysis_json;

    static Result<SaveIndustryHotSamplesInput> read(const Json& value);
};

// `ListIndustryHotSamplesInput`, the argument `input` of the sample list.
struct ListIndustryHotSamplesInput {
    std::optional<uint64_t> limit;
    std::string keyword;

    static Result<ListIndustryHotSamplesInput> read(const Json& value);
};

// `SaveIndustryHotSearchTaskInput`, the argument `input` of the task save.
struct SaveIndustryHotSearchTaskInput {
    std::string platform;
    std::string insight_mode;
    std::string source_key;
    std::string source_url;
    std::string keyword;
    std::string videos_json;
    std::string analyses_json;
    std::string plans_json;
    std::string rewrite_scripts_json;
    std::string generated_script_json;
    std::string selected_ids_json;

    static Result<SaveIndustryHotSearchTaskInput> read(const Json& value);
};

}
