#pragma once

// A stand-in of the maker's account and API server for tests and for trying
// the application by hand. It listens on 127.0.0.1 only, keeps its users in
// SQLite, logs every request it receives and can be told to misbehave.
//
// Routes live in modules (routes_*.cpp); a module adds its handlers through
// MakerServer::route(). Control endpoints under /__stand_in/ let a test in
// another process read the log and set faults (see routes_control.cpp).

#include "user_store.h"

#include <base/json.h>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::stand_in {

// One received request, as it came in.
struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string query; // raw query string, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of a header, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    Json to_json() const;
};

// A misbehaviour for matching requests. Empty `method` / `path` match any
// (a `path` ending in "*" matches by prefix). The delay comes first; then the
// connection is dropped (`close`), or the reply is replaced (`status`/`body`),
// or cut after `cut_after` bytes of its body; with none of them the normal
// route answers after the delay.
struct Fault {
    std::string method;
    std::string path;
    int delay_ms = 0;
    bool close = false;
    std::optional<int> status;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::optional<size_t> cut_after;
    int times = -1; // how many requests it applies to; -1 for all

    static Fault from_json(const Json& value);
};

struct Options {
    // Folder of the SQLite user store; empty keeps the users in memory.
    std::filesystem::path data_dir;
    // The administrator key the /api/admin routes expect in `x-api-key`.
    std::string admin_api_key = "stand-in-admin-key";
};

class MakerServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit MakerServer(Options options = {});
    ~MakerServer();
    MakerServer(const MakerServer&) = delete;

    // Binds 127.0.0.1:`port` (0 for a free one) and serves on a thread.
    // False when the port cannot be bound.
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Faults, applied in the order added.
    void add_fault(Fault fault);
    void clear_faults();

    std::vector<ReceivedRequest> requests() const;
    // The logged requests to one path (any method).
    std::vector<ReceivedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    UserStore& users() { return *m_users; }
    const Options& options() const { return m_options; }

    // For route modules (called from the constructor, before start(): the
    // catch-all 404 routes added at start would shadow later ones): registers
    // a logged, fault-aware handler.
    void route(const std::string& method, const std::string& pattern, Handler handler);
    // Control routes: neither logged nor subject to faults.
    void control_route(const std::string& method, const std::string& pattern, Handler handler);

    // The custom recognition relay is called in two forms: with the audio's
    // bytes (the cutting view) and with an address of the audio (the copy
    // card). The module of the second form hands its handler over here; the
    // relay's route passes it the requests that carry an address.
    void set_recognition_by_address(Handler handler) { m_recognition_by_address = std::move(handler); }
    const Handler& recognition_by_address() const { return m_recognition_by_address; }

    // Waits up to `milliseconds`, returning early when the server stops.
    void pause(int milliseconds);

private:
    void handle(const httplib::Request& request, httplib::Response& response, const Handler& handler);
    std::optional<Fault> take_fault(const httplib::Request& request);
    void log_request(const httplib::Request& request);

    Options m_options;
    std::unique_ptr<UserStore> m_users;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_routes_done = false;
    Handler m_recognition_by_address;

    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_requests;
    std::vector<Fault> m_faults;

    std::mutex m_pause_mutex;
    std::condition_variable m_pause_wake;
    bool m_stopping = false;
};

// JSON reply helpers for route modules.
void reply_json(httplib::Response& response, int status, const Json& body);
// The request body as a JSON object, or none.
std::optional<Json> json_body(const httplib::Request& request);
// The text member `key` of `object`, or empty.
std::string text_member(const Json& object, const std::string& key);
// The bearer token of the Authorization header, or empty.
std::string bearer_token(const httplib::Request& request);
// True for a request of a signed-in user; otherwise answers 401 "未登录或登录已过期".
bool require_signed_in(MakerServer& server, const httplib::Request& request, httplib::Response& response);

// The text spoken by espeak-ng: WAV (22.05 kHz mono), or MP3 for "mp3"; empty when that fails.
std::string spoken_audio(const std::string& text, const std::string& format = "wav");

// Route modules.
void add_control_routes(MakerServer& server);
void add_auth_routes(MakerServer& server);
void add_admin_routes(MakerServer& server);
void add_catalog_routes(MakerServer& server);
void add_asset_routes(MakerServer& server);
void add_client_video_routes(MakerServer& server);
void add_media_upload_routes(MakerServer& server);
void add_vendor_speech_routes(MakerServer& server);
void add_model_call_routes(MakerServer& server);

void add_copy_asr_routes(MakerServer& server);
void add_voice_clone_routes(MakerServer& server);

void add_cover_template_routes(MakerServer& server);
void add_one_sentence_catalog_routes(MakerServer& server);
void add_publish_cover_routes(MakerServer& server);

}
