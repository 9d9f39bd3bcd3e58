#include "article.h"
#include "records.h"
#include "storage.h"

#include <base/http_client.h>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <charconv>
#include <map>
#include <commands/user/library_support.h>
#include <fmt/format.h>
#include <iconv.h>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vorlane::hot_insight {

static constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0";

namespace {

// One compiled pattern, UTF-8 with Unicode properties. The interpreter keeps
// its backtracking state on the heap and the JIT on a stack of its own; both
// stop at the limits below instead of running away on a hostile page: a
// match that hits one counts as no match.
class Pattern {
public:
    explicit Pattern(std::string_view pattern)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (!m_code)
            return;
        m_jit = pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE) == 0;
        m_context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(m_context, 100'000'000);
        pcre2_set_depth_limit(m_context, 1'000'000);
        pcre2_set_heap_limit(m_context, 64 * 1024); // KiB
        m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
    }
    ~Pattern()
    {
        pcre2_match_data_free(m_data);
        pcre2_match_context_free(m_context);
        pcre2_code_free(m_code);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The span of `group` of the first match at or after `offset`.
    std::optional<std::pair<size_t, size_t>> find(std::string_view subject, size_t offset, int group = 0) const
    {
        if (!m_code || !m_data)
            return std::nullopt;
        // The subject is valid UTF-8 (decoded text): checking it again at
        // every offset would make a pass over the page quadratic.
        auto run = [&](uint32_t options) {
            return pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options | PCRE2_NO_UTF_CHECK,
                m_data, m_context);
        };
        int found = run(0);
        if (found == PCRE2_ERROR_JIT_STACKLIMIT && m_jit)
            found = run(PCRE2_NO_JIT);
        if (found <= group)
            return std::nullopt;
        auto* vector = pcre2_get_ovector_pointer(m_data);
        if (vector[2 * group] == PCRE2_UNSET)
            return std::pair<size_t, size_t>(0, 0);
        return std::pair<size_t, size_t>(vector[2 * group], vector[2 * group + 1]);
    }

    std::optional<std::string> first_group(std::string_view subject) const
    {
        auto span = find(subject, 0, 1);
        if (!span)
            return std::nullopt;
        return std::string(subject.substr(span->first, span->second - span->first));
    }

    std::string replace_all(std::string_view subject, std::string_view replacement) const
    {
        std::string out;
        out.reserve(subject.size());
        size_t offset = 0;
        while (offset < subject.size()) {
            auto span = find(subject, offset);
            if (!span)
                break;
            out.append(subject.substr(offset, span->first - offset));
            out.append(replacement);
            offset = span->second;
            if (span->second == span->first) {
                // An empty match: keep the character after it and go on.
                size_t length = 1;
                while (offset + length < subject.size() && (static_cast<unsigned char>(subject[offset + length]) & 0xC0) == 0x80)
                    ++length;
                out.append(subject.substr(offset, length));
                offset += length;
            }
        }
        if (offset < subject.size())
            out.append(subject.substr(offset));
        return out;
    }

private:
    pcre2_code* m_code = nullptr;
    pcre2_match_context* m_context = nullptr;
    pcre2_match_data* m_data = nullptr;
    bool m_jit = false;
};

void replace_text(std::string& text, std::string_view from, std::string_view to)
{
    if (text.find(from) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (auto found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
        out.append(text, at, found - at);
        out.append(to);
        at = found + from.size();
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

std::string lower_ascii_label(std::string_view label)
{
    auto text = to_lower_ascii(trim(label));
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return trim(text);
}

std::optional<std::string> charset_of(std::string_view content_type)
{
    for (auto& part : split(content_type, ';')) {
        auto equals = part.find('=');
        if (equals == std::string::npos)
            continue;
        if (to_lower_ascii(trim(std::string_view(part).substr(0, equals))) == "charset") {
            auto label = lower_ascii_label(std::string_view(part).substr(equals + 1));
            if (!label.empty())
                return label;
        }
    }
    return std::nullopt;
}

// The decoder for a charset label as browsers read it: the legacy labels of
// a family go to the family's superset (GBK pages are decoded as GB18030,
// Latin-1 pages as windows-1252).
std::string iconv_name_for(const std::string& label)
{
    struct Alias {
        std::string_view label;
        std::string_view name;
    };
    static constexpr Alias aliases[] = {
        { "utf-8", "UTF-8" }, { "utf8", "UTF-8" }, { "unicode-1-1-utf-8", "UTF-8" },
        { "gbk", "GB18030" }, { "gb2312", "GB18030" }, { "x-gbk", "GB18030" }, { "chinese", "GB18030" }, { "csgb2312", "GB18030" },
        { "gb_2312-80", "GB18030" }, { "iso-ir-58", "GB18030" }, { "gb18030", "GB18030" },
        { "big5", "BIG5-HKSCS" }, { "big5-hkscs", "BIG5-HKSCS" }, { "cn-big5", "BIG5-HKSCS" }, { "x-x-big5", "BIG5-HKSCS" },
        { "shift_jis", "CP932" }, { "shift-jis", "CP932" }, { "sjis", "CP932" }, { "ms932", "CP932" }, { "windows-31j", "CP932" },
        { "x-sjis", "CP932" }, { "euc-jp", "EUC-JP" }, { "iso-2022-jp", "ISO-2022-JP" },
        { "euc-kr", "CP949" }, { "ks_c_5601-1987", "CP949" }, { "windows-949", "CP949" },
        { "iso-8859-1", "CP1252" }, { "latin1", "CP1252" }, { "l1", "CP1252" }, { "us-ascii", "CP1252" }, { "ascii", "CP1252" },
        { "windows-1252", "CP1252" }, { "cp1252", "CP1252" }, { "x-cp1252", "CP1252" },
        { "utf-16", "UTF-16LE" }, { "utf-16le", "UTF-16LE" }, { "utf-16be", "UTF-16BE" },
    };
    for (auto& alias : aliases)
        if (alias.label == label)
            return std::string(alias.name);
    return label;
}

void append_code_point(std::string& out, char32_t c) { out += code_points_to_utf8(std::u32string_view(&c, 1)); }

std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    std::string out;
    out.reserve(bytes.size());
    auto unit_at = [&](size_t at) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        char32_t unit = unit_at(at);
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            char32_t next = unit_at(at + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                at += 2;
                continue;
            }
        }
        append_code_point(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
    }
    if (at < bytes.size())
        append_code_point(out, U'\uFFFD');
    return out;
}

// Through iconv, each undecodable byte becoming U+FFFD; none when iconv
// does not know the charset.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& name)
{
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::unique_ptr<void, int (*)(iconv_t)> owner(converter, iconv_close);
    std::string out;
    out.reserve(bytes.size() * 3 / 2 + 16);
    char buffer[16384];
    auto* input = const_cast<char*>(bytes.data());
    size_t input_left = bytes.size();
    while (input_left > 0) {
        char* output = buffer;
        size_t output_left = sizeof buffer;
        size_t converted = iconv(converter, &input, &input_left, &output, &output_left);
        out.append(buffer, static_cast<size_t>(output - buffer));
        if (converted != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // An invalid or incomplete sequence: one replacement, then the next byte.
        out += "\xEF\xBF\xBD";
        ++input;
        --input_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    char* output = buffer;
    size_t output_left = sizeof buffer;
    iconv(converter, nullptr, nullptr, &output, &output_left);
    out.append(buffer, static_cast<size_t>(output - buffer));
    return to_valid_utf8(out);
}

std::string decode_as(std::string_view bytes, const std::string& name)
{
    if (name == "UTF-8")
        return to_valid_utf8(bytes);
    if (name == "UTF-16LE" || name == "UTF-16BE")
        return decode_utf16(bytes, name == "UTF-16BE");
    if (auto decoded = decode_with_iconv(bytes, name))
        return *decoded;
    return to_valid_utf8(bytes);
}

std::string trimmed_text(std::string_view text) { return library::trim_unicode(text); }

}

std::string decode_page_body(std::string_view body, std::optional<std::string_view> content_type)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        return to_valid_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE"))
        return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF"))
        return decode_utf16(body.substr(2), true);
    std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
    return decode_as(body, charset ? iconv_name_for(*charset) : std::string("UTF-8"));
}

std::string page_text_from_html(std::string_view html)
{
    auto text = Pattern("(?is)<script[^>]*>.*?</script>").replace_all(html, "");
    text = Pattern("(?is)<style[^>]*>.*?</style>").replace_all(text, "");
    text = Pattern("<[^>]*>").replace_all(text, " ");
    static constexpr std::pair<std::string_view, std::string_view> references[] = {
        { "&amp;", "&" }, { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" }, { "&nbsp;", " " }, { "&#x27;", "'" },
    };
    for (auto [reference, replacement] : references)
        replace_text(text, reference, replacement);
    text = Pattern("\\s+").replace_all(text, " ");
    return trimmed_text(text);
}

std::string article_id_for_url(std::string_view url)
{
    auto part = url;
    if (auto scheme = part.find("://"); scheme != std::string_view::npos) {
        part = part.substr(scheme + 3);
        part = part.substr(0, part.find("://"));
    }
    return dash_non_alphanumeric(part);
}

std::string article_title(std::string_view html)
{
    auto title = Pattern("(?is)<title[^>]*>(.*?)</title>").first_group(html);
    return title ? trimmed_text(*title) : std::string("未获取到标题");
}

std::string article_author(std::string_view html)
{
    static constexpr std::string_view forms[] = {
        R"((?is)<meta[^>]*name\s*=\s*["']author["'][^>]*content\s*=\s*["']([^"']*)["'][^>]*>)",
        R"((?is)<meta[^>]*content\s*=\s*["']([^"']*)["'][^>]*name\s*=\s*["']author["'][^>]*>)",
        R"((?is)<meta[^>]*property\s*=\s*["']article:author["'][^>]*content\s*=\s*["']([^"']*)["'][^>]*>)",
    };
    for (auto form : forms) {
        // The first form that matches decides, even with an empty value.
        if (auto author = Pattern(form).first_group(html))
            return trimmed_text(*author);
    }
    return {};
}

std::string article_summary(std::string_view html, std::string_view content)
{
    static constexpr std::string_view forms[] = {
        R"((?is)<meta[^>]*property\s*=\s*["']og:description["'][^>]*content\s*=\s*["']([^"']*)["'][^>]*>)",
        R"((?is)<meta[^>]*name\s*=\s*["']description["'][^>]*content\s*=\s*["']([^"']*)["'][^>]*>)",
    };
    for (auto form : forms) {
        if (auto described = Pattern(form).first_group(html)) {
            // An empty first form is not followed by the second.
            auto summary = trimmed_text(*described);
            if (!summary.empty())
                return summary;
            break;
        }
    }
    if (content.size() <= 300)
        return std::string(content);
    auto characters = utf8_to_code_points(content);
    size_t kept = characters.size() >= 300 ? 299 : characters.size() - 1;
    return code_points_to_utf8(std::u32string_view(characters).substr(0, kept)) + "...";
}

static Json article_reply(bool success, Json articles, std::string error)
{
    return Json { { "success", success }, { "articles", std::move(articles) }, { "error", std::move(error) } };
}

Result<Json> fetch_webpage_content(AppHandle&, const CommandArgs& args)
{
    auto argument = TRY(args.json("input"));
    auto read = BlogFetchInput::read(argument);
    if (read.is_error())
        return args.invalid("input", read.error().message);
    auto url = trimmed_text(read.value().url);
    if (url.empty())
        return article_reply(false, Json::array(), "请输入网页地址");
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return article_reply(false, Json::array(), "请输入有效的 http/https 网页地址");

    http::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", std::string(user_agent));
    request.connect_timeout = std::chrono::seconds(30);
    request.total_timeout = std::chrono::seconds(30);
    request.accept_compressed = false;
    request.max_body_bytes = largest_page_bytes;
    long refused_status = 0;
    bool declared_too_large = false;
    request.on_response = [&](long status, const std::map<std::string, std::string>& headers) {
        if (status < 200 || status > 299) {
            refused_status = status;
            return false;
        }
        if (auto length = headers.find("content-length"); length != headers.end()) {
            uint64_t declared = 0;
            auto [end, code] = std::from_chars(length->second.data(), length->second.data() + length->second.size(), declared);
            if (code == std::errc() && declared > largest_page_bytes) {
                declared_too_large = true;
                return false;
            }
        }
        return true;
    };
    auto outcome = http::perform(request);
    if (refused_status)
        return article_reply(false, Json::array(), "网页返回错误状态码: " + http::status_line(refused_status));
    if (!outcome.ok()) {
        auto& failure = outcome.failure;
        if (declared_too_large || failure.kind == http::FailureKind::TooLarge)
            return Error(fmt::format("读取网页内容失败: 网页内容超过 {} MiB 上限", largest_page_bytes / (1024 * 1024)));
        if (failure.status != 0)
            return Error("读取网页内容失败: " + failure.message);
        return Error("请求网页失败: " + failure.message);
    }
    auto& response = *outcome.response;
    auto content_type = response.header("content-type");
    auto html = decode_page_body(response.body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
    response.body.clear();
    response.body.shrink_to_fit();

    auto content = page_text_from_html(html);
    Json article {
        { "id", "blog-" + article_id_for_url(url) },
        { "url", url },
        { "title", article_title(html) },
        { "author", article_author(html) },
        { "content", content },
        { "summary", article_summary(html, content) },
    };
    return article_reply(true, Json::array({ std::move(article) }), "");
}

}
