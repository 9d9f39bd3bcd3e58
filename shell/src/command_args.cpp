/*
 * Gives command bodies typed access to the arguments of one call. The accessors go through lookup,
 * which settles whether a key is present, and then through a static reader that checks the type
 * and range; raw_body alone searches the object itself. Errors travel back through TRY as Result
 * values, and run_command_body turns the body's outcome, or a thrown exception, into the reply. An
 * optional accessor forgives an absent or null value, but a value of the wrong type is still an
 * error.
 */
#include <shell/command_args.h>

#include <base/strings.h>

#include <atomic>
#include <fmt/format.h>
#include <limits>

namespace vorlane {

// m_object ends up as an object whatever arrives, so later searches need no type check. A JSON
// payload that is not an object therefore behaves like one with no keys, while a bytes payload is
// flagged so that lookup can give a more exact error.
CommandArgs::CommandArgs(std::string command, shell::Payload payload)
    : m_command(std::move(command))
{
    if (auto* json = std::get_if<Json>(&payload)) {
        m_object = json->is_object() ? std::move(*json) : Json::object();
    } else {
        m_bytes_payload = true;
        m_object = Json::object();
    }
}

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const
{
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// Shared by all calls in the process; a null observer turns observation off. Relaxed loads suffice
// because no other data is published along with the value.
static std::atomic<ArgumentKeyObserver> g_key_observer { nullptr };

void set_argument_key_observer(ArgumentKeyObserver observer) { g_key_observer.store(observer); }

// Yields an error, a null pointer (only when optional is true) or a pointer into m_object, which
// is valid only while this object lives. The observer runs before the checks, so keys that turn
// out to be missing are reported to it too.
Result<const Json*> CommandArgs::lookup(std::string_view key, bool optional) const
{
    if (auto observer = g_key_observer.load(std::memory_order_relaxed))
        observer(m_command, key);
    if (m_bytes_payload) {
        if (optional)
            return static_cast<const Json*>(nullptr);
        return invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_command, key));
    }
    auto found = m_object.find(std::string(key));
    if (found == m_object.end()) {
        if (optional)
            return static_cast<const Json*>(nullptr);
        return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
    }
    // For {"id": null} an optional accessor returns empty, while a required one passes the null on
    // to its reader, which rejects it as the wrong type.
    if (optional && found->is_null())
        return static_cast<const Json*>(nullptr);
    return &*found;
}

static std::string type_mismatch(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

static Result<std::string> read_text(const CommandArgs& args, std::string_view key, const Json& value)
{
    if (!value.is_string())
        return args.invalid(key, type_mismatch(value, "a string"));
    return value.get<std::string>();
}

// The range is inclusive. Callers must pass a minimum of at most 0 and a maximum of at least 0,
// since the unsigned branch checks only the upper bound and casts it to uint64_t. A number with a
// fraction part, even 3.0, is a type mismatch.
static Result<int64_t> read_i64(const CommandArgs& args, std::string_view key, const Json& value, std::string_view name,
    int64_t minimum, int64_t maximum)
{
    // Unsigned values must be handled first because is_number_integer is true for them as well.
    // 9223372036854775808 read as int64_t would wrap to the lowest i64 and pass the range check
    // below; compared as uint64_t it is rejected.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(maximum))
            return args.invalid(key, fmt::format("invalid value: integer `{}`, expected {}", number, name));
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < minimum || number > maximum)
            return args.invalid(key, fmt::format("invalid value: integer `{}`, expected {}", number, name));
        return number;
    }
    return args.invalid(key, type_mismatch(value, name));
}

Result<std::string> CommandArgs::text(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_text(*this, key, *value);
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(read_text(*this, key, *value)));
}

// A null under a required key is a valid result here and comes back as a JSON null; optional_json
// reports the same input as empty.
Result<Json> CommandArgs::json(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return *value;
}

Result<std::optional<Json>> CommandArgs::optional_json(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<Json>();
    return std::optional<Json>(*value);
}

Result<int64_t> CommandArgs::integer(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_i64(*this, key, *value, "i64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

Result<std::optional<int64_t>> CommandArgs::optional_integer(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<int64_t>();
    return std::optional<int64_t>(TRY(read_i64(*this, key, *value, "i64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
}

Result<int32_t> CommandArgs::int32(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    // The range check has already run, so the narrowing cast cannot lose anything.
    return static_cast<int32_t>(TRY(read_i64(*this, key, *value, "i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

Result<std::optional<int32_t>> CommandArgs::optional_int32(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<int32_t>();
    return std::optional<int32_t>(static_cast<int32_t>(TRY(read_i64(*this, key, *value, "i32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))));
}

Result<uint32_t> CommandArgs::uint32(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    // 4294967295 is accepted; 4294967296 and -1 are reported as invalid values.
    return static_cast<uint32_t>(TRY(read_i64(*this, key, *value, "u32", 0, std::numeric_limits<uint32_t>::max())));
}

Result<std::optional<uint32_t>> CommandArgs::optional_uint32(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<uint32_t>();
    return std::optional<uint32_t>(static_cast<uint32_t>(TRY(read_i64(*this, key, *value, "u32", 0, std::numeric_limits<uint32_t>::max()))));
}

// Kept apart from read_i64 because the upper half of the range, up to 18446744073709551615, does
// not fit that function's int64_t bounds.
static Result<uint64_t> read_u64(const CommandArgs& args, std::string_view key, const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < 0)
            return args.invalid(key, fmt::format("invalid value: integer `{}`, expected u64", number));
        return static_cast<uint64_t>(number);
    }
    return args.invalid(key, type_mismatch(value, "u64"));
}

Result<uint64_t> CommandArgs::unsigned_integer(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_u64(*this, key, *value);
}

Result<std::optional<uint64_t>> CommandArgs::optional_unsigned_integer(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<uint64_t>();
    return std::optional<uint64_t>(TRY(read_u64(*this, key, *value)));
}

// Integers are accepted too, so 3 becomes 3.0; beyond 2^53 a large integer may be rounded.
static Result<double> read_f64(const CommandArgs& args, std::string_view key, const Json& value)
{
    if (!value.is_number())
        return args.invalid(key, type_mismatch(value, "f64"));
    return value.get<double>();
}

Result<double> CommandArgs::number(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_f64(*this, key, *value);
}

Result<std::optional<double>> CommandArgs::optional_number(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<double>();
    return std::optional<double>(TRY(read_f64(*this, key, *value)));
}

// Nothing is converted: 0, 1 and "true" are type mismatches.
static Result<bool> read_bool(const CommandArgs& args, std::string_view key, const Json& value)
{
    if (!value.is_boolean())
        return args.invalid(key, type_mismatch(value, "a boolean"));
    return value.get<bool>();
}

Result<bool> CommandArgs::flag(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_bool(*this, key, *value);
}

Result<std::optional<bool>> CommandArgs::optional_flag(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<bool>();
    return std::optional<bool>(TRY(read_bool(*this, key, *value)));
}

static Result<std::vector<std::string>> read_text_list(const CommandArgs& args, std::string_view key, const Json& value)
{
    if (!value.is_array())
        return args.invalid(key, type_mismatch(value, "a sequence"));
    std::vector<std::string> list;
    for (auto& item : value) {
        // One bad item fails the whole list, and the message describes that item rather than the
        // array.
        if (!item.is_string())
            return args.invalid(key, type_mismatch(item, "a string"));
        list.push_back(item.get<std::string>());
    }
    return list;
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    return read_text_list(*this, key, *value);
}

// An absent or null key gives no list, whereas [] gives a present but empty one.
Result<std::optional<std::vector<std::string>>> CommandArgs::optional_text_list(std::string_view key) const
{
    auto* value = TRY(lookup(key, true));
    if (!value)
        return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(TRY(read_text_list(*this, key, *value)));
}

Result<std::vector<int64_t>> CommandArgs::integer_list(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    if (!value->is_array())
        return invalid(key, type_mismatch(*value, "a sequence"));
    std::vector<int64_t> list;
    for (auto& item : *value)
        list.push_back(TRY(read_i64(*this, key, item, "i64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
    return list;
}

// Items are copied as they are, nulls and mixed types included.
Result<std::vector<Json>> CommandArgs::json_list(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    if (!value->is_array())
        return invalid(key, type_mismatch(*value, "a sequence"));
    return std::vector<Json>(value->begin(), value->end());
}

// Takes a JSON array of numbers from 0 to 255, so 256 is an error. A binary JSON value is not an
// array and fails here; raw_body reads those.
Result<std::vector<uint8_t>> CommandArgs::bytes(std::string_view key) const
{
    auto* value = TRY(lookup(key, false));
    if (!value->is_array())
        return invalid(key, type_mismatch(*value, "a sequence"));
    std::vector<uint8_t> list;
    list.reserve(value->size());
    for (auto& item : *value)
        list.push_back(static_cast<uint8_t>(TRY(read_i64(*this, key, item, "u8", 0, 255))));
    return list;
}

// The view points into m_object and must not outlive this object. A missing key, another type or a
// bytes payload gives an empty result instead of an error, which lets a caller try another form.
std::optional<std::string_view> CommandArgs::raw_body(std::string_view key) const
{
    if (auto observer = g_key_observer.load(std::memory_order_relaxed))
        observer(m_command, key);
    auto found = m_object.find(std::string(key));
    if (found == m_object.end() || !found->is_binary())
        return std::nullopt;
    auto& bytes = found->get_binary();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Consumes the call's payload, so a call can be run only once. The arguments live until the body's
// outcome has been delivered; a view from raw_body must not be kept past that.
void run_command_body(shell::Call& call, const std::function<Result<Json>(const CommandArgs&)>& body)
{
    if (!body) {
        call.reply->reject("Command " + call.name + " is not available yet");
        return;
    }
    // A failure text may quote outside input of any size (a tool's output, a
    // value); the page and the log get a bounded start of it.
    constexpr size_t longest_failure = 64u << 10;
    // Reply accepts only its first answer, so if delivering the result throws, the reject in the
    // handler below has no further effect.
    try {
        CommandArgs args(call.name, std::move(call.payload));
        auto outcome = body(args);
        if (outcome.is_error())
            call.reply->reject(shortened_for_message(outcome.release_error().message, longest_failure));
        else
            call.reply->resolve(outcome.release_value());
    } catch (const std::exception& error) {
        call.reply->reject(shortened_for_message(error.what(), longest_failure));
    }
}

}
