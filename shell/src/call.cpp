#include <shell/call.h>

#include <mutex>
#include <vector>

namespace vorlane::shell {

Reply::Reply(std::string command, Sender sender)
    : m_command(std::move(command))
    , m_sender(std::move(sender))
{
}

Reply::~Reply()
{
    if (!m_answered && m_sender)
        m_sender(false, Json("Command " + m_command + " ended without a reply"));
}

void Reply::send(bool ok, Json value)
{
    Sender sender;
    {
        std::lock_guard lock(m_mutex);
        if (m_answered)
            return;
        m_answered = true;
        sender = std::move(m_sender);
    }
    if (sender)
        sender(ok, std::move(value));
}

void Reply::resolve(Json value) { send(true, std::move(value)); }

void Reply::reject(std::string message) { send(false, Json(std::move(message))); }

bool Reply::answered() const
{
    std::lock_guard lock(m_mutex);
    return m_answered;
}

namespace {

// A reply of many rows would take a fresh buffer from the allocator every time
// (mapped and unmapped again for each list); a couple of buffers of moderate
// size are kept for the next replies. Larger ones go back to the system, so a
// rare big reply does not stay in memory while the program sits idle.
constexpr size_t kept_reply_buffers = 2;
constexpr size_t smallest_kept_reply_buffer = 64 * 1024;
constexpr size_t largest_kept_reply_buffer = 1024 * 1024;

std::mutex reply_buffers_mutex;
std::vector<std::string> reply_buffers;

std::string reply_buffer()
{
    std::lock_guard lock(reply_buffers_mutex);
    if (reply_buffers.empty())
        return {};
    auto buffer = std::move(reply_buffers.back());
    reply_buffers.pop_back();
    return buffer;
}

}

std::string reply_envelope_text(bool ok, const Json& value)
{
    std::string text = reply_buffer();
    text.assign(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)");
    append_json(text, value);
    text += '}';
    return text;
}

void recycle_reply_text(std::string&& text)
{
    if (text.capacity() < smallest_kept_reply_buffer || text.capacity() > largest_kept_reply_buffer)
        return;
    text.clear();
    std::lock_guard lock(reply_buffers_mutex);
    if (reply_buffers.size() < kept_reply_buffers)
        reply_buffers.push_back(std::move(text));
}

}
