#pragma once

#include <base/json.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace vorlane::shell {

// The answer channel of one command call. It is answered exactly once: the
// first resolve/reject wins, later ones are ignored, and a reply dropped
// unanswered rejects itself so that no promise of the page hangs.
// Thread-safe: any thread may answer; the sender hops to wherever it must.
class Reply {
public:
    // Receives the outcome once: `ok` and the JSON value or the failure text.
    using Sender = std::function<void(bool ok, Json value)>;

    Reply(std::string command, Sender sender);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void resolve(Json value);
    void reject(std::string message);
    bool answered() const;
    const std::string& command() const { return m_command; }

private:
    void send(bool ok, Json value);

    std::string m_command;
    mutable std::mutex m_mutex;
    bool m_answered = false;
    Sender m_sender;
};

using ReplyPtr = std::shared_ptr<Reply>;

// The text of one answer as the page receives it, {"ok":true,"value":…} or
// {"ok":false,"error":…}, written once into one buffer.
std::string reply_envelope_text(bool ok, const Json& value);
// Hands a reply text back once it has been copied out, so that the next reply
// can reuse its buffer.
void recycle_reply_text(std::string&& text);

using Bytes = std::vector<uint8_t>;

// A raw-bytes payload instead of a JSON object of arguments.
using Payload = std::variant<Json, Bytes>;

struct Call {
    std::string name;
    Payload payload;
    ReplyPtr reply;
};

}
