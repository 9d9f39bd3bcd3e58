#pragma once

#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::testing {

// A loopback HTTP server for tests: 127.0.0.1 on a free port, handlers set per
// test, and a log of every request it received (method, path, headers, body).
class HttpStandIn {
public:
    struct Received {
        std::string method;
        std::string path;
        std::string query;
        std::multimap<std::string, std::string> headers;
        std::string body;
    };

    HttpStandIn();
    ~HttpStandIn();

    httplib::Server& server() { return m_server; }
    // Starts listening; call after the handlers are set.
    void start();
    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::vector<Received> requests() const;
    void clear_requests();

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Received> m_requests;
};

}
