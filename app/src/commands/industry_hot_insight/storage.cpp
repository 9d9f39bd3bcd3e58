#include "storage.h"

#include <base/json.h>
#include <base/strings.h>
#include <fmt/format.h>
#include <commands/user/library_support.h>
#include <openssl/sha.h>
#include <unicode/uchar.h>

namespace vorlane::hot_insight {

InsightSource normalize_insight_source(std::string_view platform, std::string_view insight_mode, std::string_view source_key,
    std::string_view keyword)
{
    InsightSource source;
    source.platform = library::trim_unicode(platform);
    if (source.platform.empty())
        source.platform = "douyin";
    source.insight_mode = library::trim_unicode(insight_mode);
    if (source.insight_mode.empty())
        source.insight_mode = "industry";
    source.source_key = library::trim_unicode(source_key);
    if (source.source_key.empty())
        source.source_key = library::trim_unicode(keyword);
    return source;
}

static bool is_ascii_alphanumeric(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static bool is_unicode_alphanumeric(char32_t c)
{
    auto code = static_cast<UChar32>(c);
    return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

// Each character failing `keep` becomes "-"; the "-" at both ends go.
template<typename Keep>
static std::u32string dashed(std::string_view text, Keep keep)
{
    auto characters = utf8_to_code_points(text);
    for (auto& c : characters)
        if (!keep(c))
            c = U'-';
    auto first = characters.find_first_not_of(U'-');
    if (first == std::u32string::npos)
        return {};
    auto last = characters.find_last_not_of(U'-');
    return characters.substr(first, last - first + 1);
}

static std::u32string cleaned_sample_key(std::string_view source_key, std::string_view video_url, std::string_view video_id)
{
    std::string joined;
    joined.reserve(source_key.size() + video_url.size() + video_id.size() + 2);
    joined.append(source_key).append("-").append(video_url).append("-").append(video_id);
    return dashed(joined, is_ascii_alphanumeric);
}

std::string sample_id_for(std::string_view source_key, std::string_view video_url, std::string_view video_id)
{
    auto cleaned = cleaned_sample_key(source_key, video_url, video_id);
    if (cleaned.empty())
        return "sample-" + library::uuid_v4_hex();
    return "sample-" + code_points_to_utf8(std::u32string_view(cleaned).substr(0, 120));
}

std::string distinct_sample_id_for(std::string_view source_key, std::string_view video_url, std::string_view video_id)
{
    auto cleaned = cleaned_sample_key(source_key, video_url, video_id);
    std::string joined;
    joined.append(source_key).append("-").append(video_url).append("-").append(video_id);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        suffix += hex[digest[i] >> 4];
        suffix += hex[digest[i] & 15];
    }
    return "sample-" + code_points_to_utf8(std::u32string_view(cleaned).substr(0, 100)) + "-" + suffix;
}

std::string dash_non_alphanumeric(std::string_view text) { return code_points_to_utf8(dashed(text, is_unicode_alphanumeric)); }

std::string task_id_for(std::string_view source_key) { return "task-" + dash_non_alphanumeric(source_key); }

namespace {

// Counts the elements of the outermost array without building any value, so
// a stored list of thousands of videos costs one pass and no memory.
class TopLevelCounter {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(number_integer_t) { return value(); }
    bool number_unsigned(number_unsigned_t) { return value(); }
    bool number_float(number_float_t, const string_t&) { return value(); }
    bool string(string_t&) { return value(); }
    bool binary(binary_t&) { return value(); }
    bool key(string_t&) { return true; }
    bool start_object(std::size_t)
    {
        if (m_depth == 0)
            m_top_is_array = false;
        value();
        ++m_depth;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_depth == 0)
            m_top_is_array = true;
        value();
        ++m_depth;
        return true;
    }
    bool end_object()
    {
        --m_depth;
        return true;
    }
    bool end_array()
    {
        --m_depth;
        return true;
    }
    template<typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&)
    {
        return false;
    }

    bool top_is_array() const { return m_top_is_array; }
    int64_t count() const { return m_count; }

private:
    bool value()
    {
        if (m_depth == 1)
            ++m_count;
        return true;
    }

    size_t m_depth = 0;
    bool m_top_is_array = false;
    int64_t m_count = 0;
};

}

int64_t json_array_count(std::string_view text)
{
    TopLevelCounter counter;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &counter);
    } catch (const std::exception&) {
        return 0;
    }
    return ok && counter.top_is_array() ? counter.count() : 0;
}

}

namespace vorlane::hot_insight {

static std::string_view storage_class_name(const sqlite::Value& value)
{
    switch (value.index()) {
    case 0:
        return "Null";
    case 1:
        return "Integer";
    case 2:
        return "Real";
    case 3:
        return "Text";
    default:
        return "Blob";
    }
}

static Error invalid_column(const sqlite::Value& value, int index, std::string_view name)
{
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(value), index, name));
}

Result<std::string> text_column(const sqlite::Statement& statement, int index, std::string_view name)
{
    auto value = statement.column(index);
    if (auto* text = std::get_if<std::string>(&value))
        return std::move(*text);
    return invalid_column(value, index, name);
}

Result<int64_t> integer_column(const sqlite::Statement& statement, int index, std::string_view name)
{
    auto value = statement.column(index);
    if (auto* number = std::get_if<int64_t>(&value))
        return *number;
    return invalid_column(value, index, name);
}

Result<void> for_each_query_row(sqlite::Database& database, const std::string& sql, const std::vector<sqlite::Value>& values,
    const QueryTexts& texts, const std::function<Result<void>(const sqlite::Statement&)>& read)
{
    auto failed = [](std::string_view stage, const Error& error) { return Error(fmt::format("{}: {}", stage, error.message)); };
    auto prepared = database.prepare(sql);
    if (prepared.is_error())
        return failed(texts.prepare, prepared.error());
    auto statement = prepared.release_value();
    if (auto bound = statement.bind_all(values); bound.is_error())
        return failed(texts.start, bound.error());
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return failed(texts.row, stepped.error());
        if (!stepped.value())
            return {};
        if (auto done = read(statement); done.is_error())
            return failed(texts.row, done.error());
    }
}

}
