#include "maker_server.h"

#include <arpa/inet.h>
#include <base/strings.h>
#include <chrono>
#include <dirent.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::stand_in {

namespace {

bool same_name(std::string_view a, std::string_view b) { return to_lower_ascii(a) == to_lower_ascii(b); }

int socket_port(int fd, bool peer)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

// Drops the connection a request came on, without a reply: the socket is
// found among the process's descriptors by its two port numbers.
void drop_connection(const httplib::Request& request)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    while (auto* entry = readdir(folder)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        if (socket_port(static_cast<int>(fd), false) == request.local_port
            && socket_port(static_cast<int>(fd), true) == request.remote_port) {
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
            break;
        }
    }
    closedir(folder);
}

bool fault_matches(const Fault& fault, const httplib::Request& request)
{
    if (fault.times == 0)
        return false;
    if (fault.method.empty()) {
        if (request.method == "OPTIONS")
            return false;
    } else if (fault.method != request.method) {
        return false;
    }
    if (fault.path.empty())
        return true;
    if (fault.path.back() == '*')
        return request.path.starts_with(std::string_view(fault.path).substr(0, fault.path.size() - 1));
    return fault.path == request.path;
}

void add_cors(const httplib::Request& request, httplib::Response& response)
{
    auto origin = request.get_header_value("Origin");
    response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    if (!origin.empty())
        response.set_header("Vary", "Origin");
}

}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const
{
    for (auto& [key, value] : headers) {
        if (same_name(key, name))
            return value;
    }
    return std::nullopt;
}

Json ReceivedRequest::to_json() const
{
    Json out = Json::object();
    out["method"] = method;
    out["path"] = path;
    out["query"] = query;
    Json list = Json::array();
    for (auto& [key, value] : headers)
        list.push_back(Json::array({ key, value }));
    out["headers"] = list;
    out["body"] = to_valid_utf8(body);
    return out;
}

Fault Fault::from_json(const Json& value)
{
    Fault fault;
    if (!value.is_object())
        throw std::invalid_argument("a fault is a JSON object");
    fault.method = value.value("method", "");
    fault.path = value.value("path", "");
    fault.delay_ms = value.value("delay_ms", 0);
    fault.close = value.value("close", false);
    if (value.contains("status") && !value["status"].is_null())
        fault.status = value["status"].get<int>();
    if (value.contains("body") && !value["body"].is_null())
        fault.body = value["body"].is_string() ? value["body"].get<std::string>() : value["body"].dump();
    fault.content_type = value.value("content_type", "application/json");
    if (value.contains("cut_after") && !value["cut_after"].is_null())
        fault.cut_after = value["cut_after"].get<size_t>();
    fault.times = value.value("times", -1);
    return fault;
}

MakerServer::MakerServer(Options options)
    : m_options(std::move(options))
{
    auto store = UserStore::open(m_options.data_dir);
    if (store.is_error())
        throw std::runtime_error("stand-in user store: " + store.error().message);
    m_users = store.release_value();

    add_control_routes(*this);
    add_auth_routes(*this);
    add_admin_routes(*this);
    add_catalog_routes(*this);
    add_asset_routes(*this);
    add_client_video_routes(*this);
    add_media_upload_routes(*this);
    add_vendor_speech_routes(*this);
    add_model_call_routes(*this);
    add_copy_asr_routes(*this);
    add_voice_clone_routes(*this);

    add_cover_template_routes(*this);
    add_one_sentence_catalog_routes(*this);
    add_publish_cover_routes(*this);
}

MakerServer::~MakerServer() { stop(); }

bool MakerServer::start(int port)
{
    if (!m_routes_done) {
        // Preflight for the page, then a logged 404 for every other path.
        m_server.Options(".*", [this](const httplib::Request& request, httplib::Response& response) {
            log_request(request);
            add_cors(request, response);
            auto methods = request.get_header_value("Access-Control-Request-Method");
            response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            auto headers = request.get_header_value("Access-Control-Request-Headers");
            response.set_header("Access-Control-Allow-Headers", headers.empty() ? "Authorization, Content-Type, x-api-key" : headers);
            response.set_header("Access-Control-Max-Age", "600");
            response.status = 204;
        });
        Handler not_found = [](const httplib::Request&, httplib::Response& response) {
            reply_json(response, 404, Json { { "success", false }, { "message", "Not Found" } });
        };
        for (auto method : { "GET", "POST", "PUT", "PATCH", "DELETE" })
            route(method, ".*", not_found);
        m_routes_done = true;
    }
    // Without SO_REUSEPORT (the library's default on Linux) a second
    // stand-in asking for a port that one already listens on fails to bind
    // instead of sharing its connections, so tests on a fixed port can wait.
    m_server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (port == 0) {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
    } else {
        if (!m_server.bind_to_port("127.0.0.1", port))
            return false;
        m_port = port;
    }
    {
        std::lock_guard lock(m_pause_mutex);
        m_stopping = false;
    }
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void MakerServer::stop()
{
    {
        std::lock_guard lock(m_pause_mutex);
        m_stopping = true;
    }
    m_pause_wake.notify_all();
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

void MakerServer::pause(int milliseconds)
{
    std::unique_lock lock(m_pause_mutex);
    m_pause_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopping; });
}

void MakerServer::add_fault(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void MakerServer::clear_faults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<ReceivedRequest> MakerServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ReceivedRequest> MakerServer::requests_to(std::string_view path) const
{
    std::vector<ReceivedRequest> matching;
    for (auto& request : requests()) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

void MakerServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void MakerServer::log_request(const httplib::Request& request)
{
    ReceivedRequest received;
    received.method = request.method;
    received.path = request.path;
    auto question = request.target.find('?');
    if (question != std::string::npos)
        received.query = request.target.substr(question + 1);
    for (auto& [name, value] : request.headers) {
        // httplib adds these itself; they never came over the wire.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        received.headers.emplace_back(name, value);
    }
    received.body = request.body;
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(received));
}

std::optional<Fault> MakerServer::take_fault(const httplib::Request& request)
{
    std::lock_guard lock(m_mutex);
    for (auto& fault : m_faults) {
        if (fault_matches(fault, request)) {
            if (fault.times > 0)
                --fault.times;
            return fault;
        }
    }
    return std::nullopt;
}

void MakerServer::handle(const httplib::Request& request, httplib::Response& response, const Handler& handler)
{
    log_request(request);
    add_cors(request, response);
    auto fault = take_fault(request);
    if (fault && fault->delay_ms > 0)
        pause(fault->delay_ms);
    if (fault && fault->close) {
        drop_connection(request);
        response.status = 500;
        return;
    }
    if (fault && (fault->status || fault->body)) {
        response.status = fault->status.value_or(200);
        auto body = fault->body.value_or("");
        if (fault->cut_after && *fault->cut_after < body.size()) {
            auto whole = body.size();
            auto keep = *fault->cut_after;
            response.set_content_provider(whole, fault->content_type,
                [body = std::move(body), keep](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset >= keep)
                        return false;
                    sink.write(body.data() + offset, keep - offset);
                    return true;
                });
            return;
        }
        response.set_content(body, fault->content_type);
        return;
    }
    handler(request, response);
}

void MakerServer::route(const std::string& method, const std::string& pattern, Handler handler)
{
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, handler);
    };
    if (method == "GET")
        m_server.Get(pattern, wrapped);
    else if (method == "POST")
        m_server.Post(pattern, wrapped);
    else if (method == "PUT")
        m_server.Put(pattern, wrapped);
    else if (method == "PATCH")
        m_server.Patch(pattern, wrapped);
    else if (method == "DELETE")
        m_server.Delete(pattern, wrapped);
    else
        throw std::invalid_argument("unsupported method " + method);
}

void MakerServer::control_route(const std::string& method, const std::string& pattern, Handler handler)
{
    if (method == "GET")
        m_server.Get(pattern, handler);
    else if (method == "POST")
        m_server.Post(pattern, handler);
    else if (method == "DELETE")
        m_server.Delete(pattern, handler);
    else
        throw std::invalid_argument("unsupported method " + method);
}

void reply_json(httplib::Response& response, int status, const Json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

std::optional<Json> json_body(const httplib::Request& request)
{
    auto parsed = Json::parse(request.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::string text_member(const Json& object, const std::string& key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

bool require_signed_in(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    auto token = bearer_token(request);
    if (!token.empty() && server.users().find_by_token(token))
        return true;
    reply_json(response, 401, Json { { "success", false }, { "message", "未登录或登录已过期" } });
    return false;
}

std::string bearer_token(const httplib::Request& request)
{
    auto header = request.get_header_value("Authorization");
    if (!starts_with_ignore_case(header, "Bearer "))
        return {};
    return trim(header.substr(7));
}

}
