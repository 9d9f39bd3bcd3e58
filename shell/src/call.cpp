#include <shell/call.h>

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

std::string reply_envelope_text(bool ok, const Json& value)
{
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    append_json(text, value);
    text += '}';
    return text;
}

}
