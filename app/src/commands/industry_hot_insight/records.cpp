#include "records.h"

#include <base/json_repeats.h>
#include <algorithm>
#include <commands/command.h>
#include <fmt/format.h>

namespace vorlane::hot_insight {

std::string invalid_type_text(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Result<RecordReader> RecordReader::open(const Json& value, std::string_view record_name, std::span<const std::string_view> fields,
    bool short_arrays_take_defaults)
{
    if (value.is_object())
        return RecordReader(value, fields);
    if (!value.is_array())
        return Error(invalid_type_text(value, fmt::format("struct {}", record_name)));
    if (value.size() > fields.size())
        return Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    if (value.size() < fields.size() && !short_arrays_take_defaults)
        return Error(fmt::format("invalid length {}, expected struct {} with {} element{}", value.size(), record_name, fields.size(),
            fields.size() == 1 ? "" : "s"));
    return RecordReader(value, fields);
}

Result<const Json*> RecordReader::find(std::string_view key) const
{
    if (m_value.is_array()) {
        auto position = std::find(m_fields.begin(), m_fields.end(), key) - m_fields.begin();
        if (static_cast<size_t>(position) < m_value.size())
            return &m_value[static_cast<size_t>(position)];
        return static_cast<const Json*>(nullptr);
    }
    if (m_value.contains(repeated_key_marker(key)))
        return Error(fmt::format("duplicate field `{}`", key));
    auto found = m_value.find(key);
    if (found == m_value.end())
        return static_cast<const Json*>(nullptr);
    return &*found;
}

Result<const Json*> RecordReader::require(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value)
        return Error(fmt::format("missing field `{}`", key));
    return value;
}

static Result<std::string> as_text(const Json& value)
{
    if (!value.is_string())
        return Error(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

static Result<uint64_t> as_count(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < 0)
            return Error(fmt::format("invalid value: integer `{}`, expected u64", number));
        return static_cast<uint64_t>(number);
    }
    return Error(invalid_type_text(value, "u64"));
}

static Result<bool> as_flag(const Json& value)
{
    if (!value.is_boolean())
        return Error(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

Result<std::string> RecordReader::text(std::string_view key) const { return as_text(*TRY(require(key))); }

Result<std::string> RecordReader::text_or(std::string_view key, std::string_view fallback) const
{
    auto value = TRY(find(key));
    return value ? as_text(*value) : Result<std::string>(std::string(fallback));
}

Result<std::optional<std::string>> RecordReader::nullable_text(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value || value->is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(as_text(*value)));
}

Result<uint64_t> RecordReader::count(std::string_view key) const { return as_count(*TRY(require(key))); }

Result<uint64_t> RecordReader::count_or(std::string_view key, uint64_t fallback) const
{
    auto value = TRY(find(key));
    return value ? as_count(*value) : Result<uint64_t>(fallback);
}

Result<std::optional<uint64_t>> RecordReader::nullable_count(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value || value->is_null())
        return std::optional<uint64_t>();
    return std::optional<uint64_t>(TRY(as_count(*value)));
}

Result<bool> RecordReader::flag(std::string_view key) const { return as_flag(*TRY(require(key))); }

Result<bool> RecordReader::flag_or(std::string_view key, bool fallback) const
{
    auto value = TRY(find(key));
    return value ? as_flag(*value) : Result<bool>(fallback);
}

Result<std::optional<std::span<const Json>>> RecordReader::list(std::string_view key, bool required) const
{
    auto value = TRY(required ? require(key) : find(key));
    if (!value)
        return std::optional<std::span<const Json>>();
    if (!value->is_array())
        return Error(invalid_type_text(*value, "a sequence"));
    auto& elements = value->get_ref<const Json::array_t&>();
    return std::optional<std::span<const Json>>(std::span<const Json>(elements.data(), elements.size()));
}

Result<std::vector<std::string>> RecordReader::text_list_or_empty(std::string_view key) const
{
    auto elements = TRY(list(key, false));
    std::vector<std::string> texts;
    if (elements) {
        texts.reserve(elements->size());
        for (auto& element : *elements)
            texts.push_back(TRY(as_text(element)));
    }
    return texts;
}

Result<std::optional<Json>> RecordReader::any(std::string_view key) const
{
    auto value = TRY(find(key));
    if (!value)
        return std::optional<Json>();
    return std::optional<Json>(*value);
}

template<typename Record>
static Result<std::vector<Record>> read_records(std::optional<std::span<const Json>> elements)
{
    std::vector<Record> records;
    if (elements) {
        records.reserve(elements->size());
        for (auto& element : *elements)
            records.push_back(TRY(Record::read(element)));
    }
    return records;
}

static constexpr std::string_view search_input_fields[] = { "searchUrl", "limit", "offset", "keyword" };

Result<HotVideoSearchInput> HotVideoSearchInput::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "HotVideoSearchInput", search_input_fields));
    HotVideoSearchInput input;
    input.search_url = TRY(reader.text("searchUrl"));
    input.limit = TRY(reader.nullable_count("limit"));
    input.offset = TRY(reader.nullable_count("offset"));
    input.keyword = TRY(reader.text_or("keyword", ""));
    return input;
}

static constexpr std::string_view video_fields[] = { "id", "url", "title", "author", "authorAvatar", "coverLabel", "coverUrl",
    "durationText", "publishTime", "likes", "comments", "collects", "topic", "summary", "status" };

Result<HotVideoItem> HotVideoItem::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "HotVideoItem", video_fields));
    HotVideoItem video;
    video.id = TRY(reader.text("id"));
    video.url = TRY(reader.text("url"));
    video.title = TRY(reader.text("title"));
    video.author = TRY(reader.text("author"));
    video.author_avatar = TRY(reader.text_or("authorAvatar", ""));
    video.cover_label = TRY(reader.text("coverLabel"));
    video.cover_url = TRY(reader.text_or("coverUrl", ""));
    video.duration_text = TRY(reader.text_or("durationText", ""));
    video.publish_time = TRY(reader.text_or("publishTime", ""));
    video.likes = TRY(reader.count("likes"));
    video.comments = TRY(reader.count("comments"));
    video.collects = TRY(reader.count("collects"));
    video.topic = TRY(reader.text("topic"));
    video.summary = TRY(reader.text("summary"));
    video.status = TRY(reader.text("status"));
    return video;
}

Json HotVideoItem::to_json() const
{
    return Json {
        { "id", id },
        { "url", url },
        { "title", title },
        { "author", author },
        { "authorAvatar", author_avatar },
        { "coverLabel", cover_label },
        { "coverUrl", cover_url },
        { "durationText", duration_text },
        { "publishTime", publish_time },
        { "likes", likes },
        { "comments", comments },
        { "collects", collects },
        { "topic", topic },
        { "summary", summary },
        { "status", status },
    };
}

static constexpr std::string_view script_result_fields[] = { "success", "videos", "total", "sourceMode", "error", "pageStatus",
    "pageStatusText", "needUserAction", "foundCount", "validCount", "missingFields" };

Result<ScriptSearchResult> ScriptSearchResult::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "ScriptSearchResult", script_result_fields));
    ScriptSearchResult result;
    result.success = TRY(reader.flag("success"));
    result.videos = TRY(read_records<HotVideoItem>(TRY(reader.list("videos", true))));
    result.total = TRY(reader.nullable_count("total"));
    result.source_mode = TRY(reader.nullable_text("sourceMode"));
    result.error = TRY(reader.nullable_text("error"));
    result.page_status = TRY(reader.nullable_text("pageStatus"));
    result.page_status_text = TRY(reader.nullable_text("pageStatusText"));
    result.need_user_action = TRY(reader.flag_or("needUserAction", false));
    result.found_count = TRY(reader.count_or("foundCount", 0));
    result.valid_count = TRY(reader.count_or("validCount", 0));
    result.missing_fields = TRY(reader.text_list_or_empty("missingFields"));
    return result;
}

Json hot_video_search_reply(const ScriptSearchResult& result, const std::string& keyword)
{
    Json videos = Json::array();
    for (auto& video : result.videos)
        videos.push_back(video.to_json());
    bool found = !result.videos.empty();
    return Json {
        { "videos", std::move(videos) },
        { "total", result.total.value_or(result.videos.size()) },
        { "sourceMode", result.source_mode.value_or("douyin") },
        { "keyword", keyword },
        { "pageStatus", result.page_status.value_or(found ? "ok" : "empty") },
        { "pageStatusText", result.page_status_text.value_or(found ? "已抓取到视频" : "未抓取到视频") },
        { "needUserAction", result.need_user_action },
        { "foundCount", result.found_count },
        { "validCount", result.valid_count },
        { "missingFields", result.missing_fields },
    };
}

static constexpr std::string_view blog_input_fields[] = { "url" };

Result<BlogFetchInput> BlogFetchInput::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "BlogFetchInput", blog_input_fields));
    return BlogFetchInput { TRY(reader.text("url")) };
}

static constexpr std::string_view sample_video_fields[] = { "id", "url", "title", "author", "authorAvatar", "coverUrl", "durationText",
    "publishTime", "likes", "comments", "collects", "summary", "transcript", "videoPath", "audioPath", "extractionStatus",
    "extractionError" };

Result<SaveIndustryHotSampleVideo> SaveIndustryHotSampleVideo::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "SaveIndustryHotSampleVideo", sample_video_fields));
    SaveIndustryHotSampleVideo video;
    video.id = TRY(reader.text("id"));
    video.url = TRY(reader.text("url"));
    video.title = TRY(reader.text_or("title", ""));
    video.author = TRY(reader.text_or("author", ""));
    video.author_avatar = TRY(reader.text_or("authorAvatar", ""));
    video.cover_url = TRY(reader.text_or("coverUrl", ""));
    video.duration_text = TRY(reader.text_or("durationText", ""));
    video.publish_time = TRY(reader.text_or("publishTime", ""));
    video.likes = TRY(reader.count_or("likes", 0));
    video.comments = TRY(reader.count_or("comments", 0));
    video.collects = TRY(reader.count_or("collects", 0));
    video.summary = TRY(reader.text_or("summary", ""));
    video.transcript = TRY(reader.text_or("transcript", ""));
    video.video_path = TRY(reader.text_or("videoPath", ""));
    video.audio_path = TRY(reader.text_or("audioPath", ""));
    video.extraction_status = TRY(reader.text_or("extractionStatus", ""));
    video.extraction_error = TRY(reader.text_or("extractionError", ""));
    return video;
}

static constexpr std::string_view samples_input_fields[] = { "platform", "insightMode", "sourceKey", "sourceUrl", "keyword", "videos",
    "analysisJson" };

Result<SaveIndustryHotSamplesInput> SaveIndustryHotSamplesInput::read(const Json& value)
{
    // Every field has a default, so a short array form is complete too.
    auto reader = TRY(RecordReader::open(value, "SaveIndustryHotSamplesInput", samples_input_fields, true));
    SaveIndustryHotSamplesInput input;
    input.platform = TRY(reader.text_or("platform", ""));
    input.insight_mode = TRY(reader.text_or("insightMode", ""));
    input.source_key = TRY(reader.text_or("sourceKey", ""));
    input.source_url = TRY(reader.text_or("sourceUrl", ""));
    input.keyword = TRY(reader.text_or("keyword", ""));
    input.videos = TRY(read_records<SaveIndustryHotSampleVideo>(TRY(reader.list("videos", false))));
    input.analysis_json = TRY(reader.any("analysisJson"));
    return input;
}

static constexpr std::string_view list_samples_fields[] = { "limit", "keyword" };

Result<ListIndustryHotSamplesInput> ListIndustryHotSamplesInput::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "ListIndustryHotSamplesInput", list_samples_fields));
    ListIndustryHotSamplesInput input;
    input.limit = TRY(reader.nullable_count("limit"));
    input.keyword = TRY(reader.text_or("keyword", ""));
    return input;
}

static constexpr std::string_view task_input_fields[] = { "platform", "insightMode", "sourceKey", "sourceUrl", "keyword", "videosJson",
    "analysesJson", "plansJson", "rewriteScriptsJson", "generatedScriptJson", "selectedIdsJson" };

Result<SaveIndustryHotSearchTaskInput> SaveIndustryHotSearchTaskInput::read(const Json& value)
{
    auto reader = TRY(RecordReader::open(value, "SaveIndustryHotSearchTaskInput", task_input_fields));
    SaveIndustryHotSearchTaskInput input;
    input.platform = TRY(reader.text("platform"));
    input.insight_mode = TRY(reader.text("insightMode"));
    input.source_key = TRY(reader.text("sourceKey"));
    input.source_url = TRY(reader.text("sourceUrl"));
    input.keyword = TRY(reader.text("keyword"));
    input.videos_json = TRY(reader.text("videosJson"));
    input.analyses_json = TRY(reader.text_or("analysesJson", ""));
    input.plans_json = TRY(reader.text_or("plansJson", ""));
    input.rewrite_scripts_json = TRY(reader.text_or("rewriteScriptsJson", ""));
    input.generated_script_json = TRY(reader.text_or("generatedScriptJson", ""));
    input.selected_ids_json = TRY(reader.text_or("selectedIdsJson", ""));
    return input;
}

}
