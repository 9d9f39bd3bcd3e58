#pragma once

#include <base/json.h>
#include <base/result.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <shell/call.h>
#include <string>
#include <string_view>
#include <vector>

// The argument reader of the command bridge, shared by the programs that
// answer commands through the shell.
namespace vorlane {

// The largest body of one raw-bytes call (one 8K RGBA frame and some).
inline constexpr size_t max_raw_body_bytes = 160u << 20;

// Reads the arguments of one call by camelCase key, with the error texts of
// the bridge ("invalid args `{key}` for command `{command}`: {reason}").
class CommandArgs {
public:
    CommandArgs(std::string command, shell::Payload payload);

    const std::string& command() const { return m_command; }
    const Json& object() const { return m_object; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<Json> json(std::string_view key) const;
    Result<std::optional<Json>> optional_json(std::string_view key) const;
    Result<int64_t> integer(std::string_view key) const;
    Result<std::optional<int64_t>> optional_integer(std::string_view key) const;
    Result<int32_t> int32(std::string_view key) const;
    Result<std::optional<int32_t>> optional_int32(std::string_view key) const;
    Result<uint32_t> uint32(std::string_view key) const;
    Result<std::optional<uint32_t>> optional_uint32(std::string_view key) const;
    Result<uint64_t> unsigned_integer(std::string_view key) const;
    Result<std::optional<uint64_t>> optional_unsigned_integer(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::optional<bool>> optional_flag(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
    Result<std::vector<int64_t>> integer_list(std::string_view key) const;
    Result<std::vector<Json>> json_list(std::string_view key) const;
    Result<std::vector<uint8_t>> bytes(std::string_view key) const;
    // The bytes of a raw-bytes call (the body the shell or the command tool
    // passed under `key`), none when the call carried none.
    std::optional<std::string_view> raw_body(std::string_view key = "body") const;

    Error invalid(std::string_view key, std::string_view reason) const;

private:
    // The value under `key`: an error when the key is missing (or the payload
    // is raw bytes), none when `optional` and the key is missing or null.
    Result<const Json*> lookup(std::string_view key, bool optional) const;

    std::string m_command;
    Json m_object;
    bool m_bytes_payload = false;
};

// Tells `observer` every argument key a command body reads, with the
// command's name, on the thread the body runs on. For the argument fuzz,
// which learns each command's keys this way; null turns it off.
using ArgumentKeyObserver = void (*)(std::string_view command, std::string_view key);
void set_argument_key_observer(ArgumentKeyObserver observer);

// Reads the arguments of `call`, runs `body` and answers the call with its
// outcome: the JSON value, or the failure text. A body that throws is a failed
// call, never a crash or a lost reply; an empty body answers
// "Command {name} is not available yet".
void run_command_body(shell::Call& call, const std::function<Result<Json>(const CommandArgs&)>& body);

}
