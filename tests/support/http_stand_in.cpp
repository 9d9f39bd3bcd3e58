/*
 * Runs an httplib server on a thread of its own and copies each routed request into a log, guarded
 * by m_mutex, that a test reads from its own thread.
 */
#include "http_stand_in.h"

namespace vorlane::testing {

HttpStandIn::HttpStandIn()
{
    // Recorded before the response is written, so a client that has its
    // answer always finds its request in the log.
    m_server.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        Received received { request.method, request.path, {}, {}, request.body };
        for (auto& [name, value] : request.params)
            received.query += (received.query.empty() ? "" : "&") + name + "=" + value;
        for (auto& [name, value] : request.headers)
            received.headers.emplace(name, value);
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(received));
    });
}

HttpStandIn::~HttpStandIn()
{
    m_server.stop();
    // A server that was never started has no thread to join.
    if (m_thread.joinable())
        m_thread.join();
}

void HttpStandIn::start()
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Without this wait start() could return before the server runs, and a stop() that came too
    // early would find nothing to stop.
    while (!m_server.is_running())
        std::this_thread::yield();
}

std::vector<HttpStandIn::Received> HttpStandIn::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpStandIn::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

}
