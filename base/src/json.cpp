#include <base/json.h>

#include <base/strings.h>
#include <base/json_repeats.h>

#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <unordered_set>
#include <vector>

namespace vorlane {

namespace {

constexpr std::string_view depth_error_prefix = "nested deeper than ";

// Builds the value like the library's own DOM parser and stops the parse at
// the first array or object that would open one level too many. The parser
// itself keeps its state in a vector, not on the call stack.
class BoundedDomParser {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedDomParser(Json& result, size_t max_depth, bool keep_repeats = false)
        : m_dom(result, false)
        , m_max_depth(max_depth)
        , m_keep_repeats(keep_repeats)
    {
    }

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return m_dom.number_float(value, text); }
    bool string(string_t& value) { return m_dom.string(value); }
    bool binary(binary_t& value) { return m_dom.binary(value); }
    bool key(string_t& value)
    {
        if (m_keep_repeats && !m_keys.empty() && !m_keys.back().insert(value).second)
            value = repeated_key_marker(value);
        return m_dom.key(value);
    }

    bool start_object(std::size_t elements)
    {
        if (m_keep_repeats)
            m_keys.emplace_back();
        return open() && m_dom.start_object(elements);
    }
    bool start_array(std::size_t elements) { return open() && m_dom.start_array(elements); }
    bool end_object()
    {
        --m_depth;
        if (m_keep_repeats && !m_keys.empty())
            m_keys.pop_back();
        return m_dom.end_object();
    }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }

    template<typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error)
    {
        m_message = error.what();
        return m_dom.parse_error(position, token, error);
    }

    bool too_deep() const { return m_too_deep; }
    const std::string& message() const { return m_message; }

private:
    bool open()
    {
        if (++m_depth > m_max_depth) {
            m_too_deep = true;
            return false;
        }
        return true;
    }

    Dom m_dom;
    size_t m_max_depth;
    bool m_keep_repeats = false;
    // The keys seen so far in each object being read, innermost last.
    std::vector<std::unordered_set<std::string>> m_keys;
    size_t m_depth = 0;
    bool m_too_deep = false;
    std::string m_message;
};

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

// Length of the leading run of `text` that JSON writes unchanged: no control
// character, quote, backslash or non-ASCII byte. Eight bytes at a time, so
// that a reply of megabytes of Base64 is scanned at memory speed.
size_t plain_prefix(std::string_view text)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    auto has_zero_byte = [](uint64_t word) { return (word - ones) & ~word & highs; };
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Non-ASCII bytes have the high bit; bytes below 0x20 none of 0xE0.
        uint64_t special = (word & highs) | has_zero_byte(word & (0xE0 * ones));
        special |= has_zero_byte(word ^ ('"' * ones));
        special |= has_zero_byte(word ^ ('\\' * ones));
        if (special)
            break;
    }
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

}

static Result<Json> parse_bounded(std::string_view text, size_t max_depth, bool keep_repeats)
{
    Json result;
    BoundedDomParser parser(result, max_depth, keep_repeats);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &parser);
    } catch (const std::exception& error) {
        // The DOM builder throws only for sizes beyond what a container holds.
        return Error(error.what());
    }
    if (parser.too_deep())
        return Error(fmt::format("{}{} levels", depth_error_prefix, max_depth));
    if (!ok)
        return Error(parser.message().empty() ? "invalid JSON" : parser.message());
    return result;
}

Result<Json> parse_bounded_json(std::string_view text, size_t max_depth) { return parse_bounded(text, max_depth, false); }

Result<Json> parse_bounded_json_keeping_repeats(std::string_view text, size_t max_depth) { return parse_bounded(text, max_depth, true); }

std::string repeated_key_marker(std::string_view key)
{
    // Control characters cannot open a key the page or a tool means to send.
    return "\x1f\x1frepeated:" + std::string(key);
}

bool is_json_depth_error(const Error& error)
{
    return error.message.starts_with(depth_error_prefix);
}

// Whether JSON writes the text unchanged between its quotes: valid UTF-8
// with no control character, quote or backslash.
static bool writes_unchanged(std::string_view text)
{
    auto plain = plain_prefix(text);
    if (plain == text.size())
        return true;
    for (size_t i = plain; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 && needs_escape(c))
            return false;
    }
    return is_valid_utf8(text.substr(plain));
}

void append_json(std::string& out, const Json& value)
{
    // Texts that need no escape are copied in one piece; the library's writer
    // does everything else (numbers, escapes, invalid UTF-8), so the text is
    // the same as dump()'s. Containers are walked with a stack of their own.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
    auto write_text = [&](const std::string& text) {
        if (!writes_unchanged(text))
            return false;
        // Room for the closing characters a caller adds after a large value.
        if (text.size() >= 4096)
            out.reserve(out.size() + text.size() + 16);
        out += '"';
        out.append(text);
        out += '"';
        return true;
    };
    auto write_leaf = [&](const Json& leaf) {
        if (!leaf.is_string() || !write_text(leaf.get_ref<const std::string&>()))
            writer.dump(leaf, false, false, 0);
    };
    struct Frame {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Frame> stack;
    auto open = [&](const Json& node) {
        if (!(node.is_object() || node.is_array()) || node.empty())
            return false;
        out += node.is_object() ? '{' : '[';
        stack.push_back({ &node, node.cbegin() });
        return true;
    };
    if (!open(value)) {
        write_leaf(value);
        return;
    }
    while (!stack.empty()) {
        auto& frame = stack.back();
        if (frame.next == frame.container->cend()) {
            out += frame.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        auto at = frame.next++;
        bool first = at == frame.container->cbegin();
        if (frame.container->is_object()) {
            auto& key = at.key();
            if (writes_unchanged(key)) {
                out.append(first ? "\"" : ",\"", first ? 1 : 2);
                out.append(key);
                out.append("\":", 2);
            } else {
                if (!first)
                    out += ',';
                writer.dump(Json(key), false, false, 0);
                out += ':';
            }
        } else if (!first) {
            out += ',';
        }
        const Json& child = *at;
        if (!open(child))
            write_leaf(child);
    }
}

std::string describe_json_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: {
        // A value may be megabytes long: the message quotes its start and
        // gives its length.
        constexpr size_t quoted = 64;
        auto& text = value.get_ref<const std::string&>();
        if (text.size() <= quoted)
            return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
        auto start = Json(std::string(utf8_byte_prefix(text, quoted))).dump(-1, ' ', false, Json::error_handler_t::replace);
        start.pop_back();
        return fmt::format("string {}…\" ({} bytes)", start, text.size());
    }
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

}
