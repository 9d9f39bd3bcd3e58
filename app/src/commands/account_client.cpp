#include "account_client.h"

#include <algorithm>
#include <base/strings.h>
#include <commands/command.h>
#include <fmt/format.h>
#include <limits>

namespace vorlane::account {

std::string account_api_url(std::string_view base, std::string_view path)
{
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    std::string url(base);
    if (!url.ends_with("/api"))
        url += "/api";
    url += "/";
    url += path;
    return url;
}

http::Request account_http_request(std::string method, std::string url, const ClientSettings& settings)
{
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.no_proxy = !settings.use_proxy;
    request.accept_compressed = false;
    request.connect_timeout = settings.connect_timeout;
    request.total_timeout = settings.total_timeout;
    return request;
}

void set_json_body(http::Request& request, const Json& body)
{
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Exchange exchange(const http::Request& request)
{
    Exchange result;
    auto outcome = http::perform(request);
    if (outcome.ok()) {
        result.response = std::move(*outcome.response);
        return result;
    }
    if (outcome.failure.status != 0) {
        result.failed_in_body = true;
        result.description = fmt::format("error decoding response body: {}", outcome.failure.message);
    } else {
        result.description = fmt::format("error sending request for url ({}): {}", request.url, outcome.failure.message);
    }
    return result;
}

std::string status_text(long status) { return http::status_line(status); }

std::string preview(std::string_view body, size_t count)
{
    auto text = to_valid_utf8(body);
    size_t points = 0;
    for (size_t index = 0; index < text.size(); ++index) {
        auto byte = static_cast<unsigned char>(text[index]);
        if ((byte & 0xC0) != 0x80) {
            if (points == count)
                return text.substr(0, index);
            ++points;
        }
    }
    return text;
}

std::string body_text(const http::Response& response) { return to_valid_utf8(response.body); }

bool is_success(long status) { return status >= 200 && status <= 299; }

namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at `index` of valid UTF-8 text and its length.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t index)
{
    auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80)
        return { byte, 1 };
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    char32_t point = byte & (0x3F >> (length - 1));
    for (size_t i = 1; i < length && index + i < text.size(); ++i)
        point = (point << 6) | (static_cast<unsigned char>(text[index + i]) & 0x3F);
    return { point, length };
}

}

std::string trim_space(std::string_view raw)
{
    auto text = to_valid_utf8(raw);
    size_t begin = 0;
    while (begin < text.size()) {
        auto [point, length] = decode_at(text, begin);
        if (!is_white_space(point))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        auto [point, length] = decode_at(text, start);
        if (!is_white_space(point))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// ---- reading ----

static constexpr char path_separator = '\x1f';

Result<ReplyDocument> ReplyDocument::parse(std::string_view text)
{
    ReplyDocument document;
    struct Frame {
        bool object;
        std::string path;
        std::vector<std::string> keys;
        std::string last_key;
    };
    std::vector<Frame> stack;
    auto nested_path = [&]() -> std::string {
        if (stack.empty())
            return {};
        auto& parent = stack.back();
        auto component = parent.object ? parent.last_key : std::string("[]");
        return parent.path.empty() ? component : parent.path + "/" + component;
    };
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
            stack.push_back({ true, nested_path(), {}, {} });
            break;
        case Json::parse_event_t::array_start:
            stack.push_back({ false, nested_path(), {}, {} });
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!stack.empty())
                stack.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!stack.empty() && parsed.is_string()) {
                auto& frame = stack.back();
                auto key = parsed.get<std::string>();
                if (std::find(frame.keys.begin(), frame.keys.end(), key) != frame.keys.end())
                    document.m_repeated.push_back(frame.path + path_separator + key);
                else
                    frame.keys.push_back(key);
                frame.last_key = std::move(key);
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        document.m_root = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& error) {
        std::string message = error.what();
        if (message.starts_with("[json.exception.")) {
            auto close = message.find("] ");
            if (close != std::string::npos)
                message = message.substr(close + 2);
        }
        return Error(message);
    }
    return document;
}

bool ReplyDocument::repeated(std::string_view path, std::string_view key) const
{
    std::string wanted = std::string(path) + path_separator + std::string(key);
    return std::find(m_repeated.begin(), m_repeated.end(), wanted) != m_repeated.end();
}

RecordReader::RecordReader(const ReplyDocument& document, const Json& object, std::string path, std::string record_name)
    : m_document(document)
    , m_object(object)
    , m_path(std::move(path))
    , m_record_name(std::move(record_name))
{
}

static std::string invalid_type(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Result<void> RecordReader::check_object() const
{
    if (!m_object.is_object())
        return Error(invalid_type(m_object, "struct " + m_record_name));
    return {};
}

std::string RecordReader::child_path(std::string_view key) const
{
    return m_path.empty() ? std::string(key) : m_path + "/" + std::string(key);
}

Result<const Json*> RecordReader::member(std::string_view key, bool optional) const
{
    if (m_document.repeated(m_path, key))
        return Error(fmt::format("duplicate field `{}`", key));
    auto found = m_object.find(std::string(key));
    if (found == m_object.end()) {
        if (optional)
            return static_cast<const Json*>(nullptr);
        return Error(fmt::format("missing field `{}`", key));
    }
    return &*found;
}

Result<bool> RecordReader::required_flag(std::string_view key) const
{
    auto value = TRY(member(key, false));
    if (!value->is_boolean())
        return Error(invalid_type(*value, "a boolean"));
    return value->get<bool>();
}

Result<std::string> RecordReader::required_text(std::string_view key) const
{
    auto value = TRY(member(key, false));
    if (!value->is_string())
        return Error(invalid_type(*value, "a string"));
    return value->get<std::string>();
}

Result<int64_t> RecordReader::required_i64(std::string_view key) const
{
    auto value = TRY(member(key, false));
    if (value->is_number_unsigned()) {
        auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Error(fmt::format("invalid value: integer `{}`, expected i64", number));
        return static_cast<int64_t>(number);
    }
    if (!value->is_number_integer())
        return Error(invalid_type(*value, "i64"));
    return value->get<int64_t>();
}

Result<std::optional<std::string>> RecordReader::optional_text(std::string_view key) const
{
    auto value = TRY(member(key, true));
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return Error(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::string>> RecordReader::defaulted_text(std::string_view key) const
{
    auto value = TRY(member(key, true));
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return Error(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<const Json*> RecordReader::optional_member(std::string_view key) const
{
    auto value = TRY(member(key, true));
    if (!value || value->is_null())
        return static_cast<const Json*>(nullptr);
    return value;
}

static Result<UserLibraryRemote> read_user(const RecordReader& reader)
{
    TRY(reader.check_object());
    UserLibraryRemote user;
    user.id = TRY(reader.optional_text("_id"));
    user.username = TRY(reader.required_text("username"));
    user.email = TRY(reader.required_text("email"));
    user.created_at = TRY(reader.required_i64("created_at"));
    // A missing role is the default one; a null role is refused like any
    // other value of the wrong type.
    if (auto role = TRY(reader.defaulted_text("role")))
        user.role = *role;
    return user;
}

Result<LoginResponse> read_login_response(std::string_view body)
{
    auto document = TRY(ReplyDocument::parse(body));
    RecordReader reader(document, document.root(), "", "LoginResponse");
    TRY(reader.check_object());
    LoginResponse response;
    response.success = TRY(reader.required_flag("success"));
    response.message = TRY(reader.required_text("message"));
    if (auto user = TRY(reader.optional_member("user"))) {
        RecordReader user_reader(document, *user, reader.child_path("user"), "UserLibraryRemote");
        response.user = TRY(read_user(user_reader));
    }
    response.token = TRY(reader.optional_text("token"));
    return response;
}

Result<BasicResponse> read_basic_response(std::string_view body)
{
    auto document = TRY(ReplyDocument::parse(body));
    RecordReader reader(document, document.root(), "", "BasicResponse");
    TRY(reader.check_object());
    BasicResponse response;
    response.success = TRY(reader.required_flag("success"));
    response.message = TRY(reader.required_text("message"));
    return response;
}

// ---- writing ----

Json UserLibraryRemote::to_json() const
{
    Json out = Json::object();
    if (id)
        out["_id"] = *id;
    out["username"] = username;
    out["email"] = email;
    out["created_at"] = created_at;
    out["role"] = role;
    return out;
}

Json LoginResponse::to_json() const
{
    Json out = Json::object();
    out["success"] = success;
    out["message"] = message;
    out["user"] = user ? user->to_json() : Json(nullptr);
    out["token"] = token ? Json(*token) : Json(nullptr);
    return out;
}

Json BasicResponse::to_json() const
{
    Json out = Json::object();
    out["success"] = success;
    out["message"] = message;
    return out;
}

}
