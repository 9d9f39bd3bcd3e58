/*
 * Serves a manifest, its signature, a feed and named files over HTTP from strings held in memory,
 * and can spoil a file answer on request. The setters replace those strings under m_mutex and the
 * route handlers read them under the same lock, so a test can change the content while the server
 * runs. A file answer copies its bytes and mode first, then either ends inside the switch or
 * leaves it for the code that honours a Range header.
 */
#include "update_stand_in.h"

#include <thread>

namespace vorlane::testing {

UpdateStandIn::UpdateStandIn(TestSigningKey key)
    : m_key(std::move(key))
{
    auto& server = m_http.server();
    server.Get("/updates/resource-manifest.json", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        response.set_content(m_manifest, "application/json");
    });
    server.Get("/updates/resource-manifest.json.minisig", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        // An empty signature means there is none, so set_unsigned_manifest needs no separate flag.
        if (m_manifest_signature.empty()) {
            response.status = 404;
            return;
        }
        response.set_content(m_manifest_signature, "text/plain");
    });
    server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        if (m_feed.empty()) {
            response.status = 204;
            return;
        }
        response.set_content(m_feed, "application/json");
    });
    server.Get(R"(/files/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        // Ranges are answered here, by mode, not by the library.
        const_cast<httplib::Request&>(request).ranges.clear();
        // The sleep comes before the lock, so setters are not held up and a mode set during the
        // wait still applies to this answer.
        if (int delay = m_file_delay_ms.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::string bytes;
        Mode mode;
        size_t cut = 0;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_files.find(request.matches[1]);
            if (found == m_files.end()) {
                response.status = 404;
                return;
            }
            bytes = found->second.first;
            mode = found->second.second;
            // Without a stored cut the value stays 0, so CutAfter chosen through set_mode alone
            // sends no body bytes.
            if (auto cut_at = m_cuts.find(request.matches[1]); cut_at != m_cuts.end())
                cut = cut_at->second;
        }
        switch (mode) {
        case Mode::Unsatisfiable:
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
            return;
        case Mode::CutAfter: {
            // The provider runs after this handler has returned, so it keeps the bytes alive
            // through a shared pointer. For 1000 bytes and a cut of 300, the first call sends 300;
            // the next arrives with offset 300 and returns false, which makes the library drop the
            // connection. A cut at or past the end delivers the whole file.
            auto shared = std::make_shared<std::string>(bytes);
            response.set_content_provider(bytes.size(), "application/zip", [shared, cut](size_t offset, size_t, httplib::DataSink& sink) {
                size_t end = std::min(cut, shared->size());
                if (offset >= end)
                    return false;
                sink.write(shared->data() + offset, end - offset);
                return true;
            });
            return;
        }
        case Mode::WrongBytes:
            // Changes the local copy, so the stored file stays intact for a later mode. The length
            // is unchanged, and a resumed range that starts past the middle does not contain the
            // altered byte.
            if (!bytes.empty())
                bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
            break;
        case Mode::NotFound:
            response.status = 404;
            response.set_content("missing", "text/plain");
            return;
        case Mode::IgnoreRange:
            response.status = 200;
            response.set_content(bytes, "application/zip");
            return;
        case Mode::CutMidBody: {
            auto shared = std::make_shared<std::string>(bytes);
            response.set_content_provider(bytes.size(), "application/zip", [shared](size_t offset, size_t, httplib::DataSink& sink) {
                // Half is rounded down: a 5-byte file sends 2 bytes, a 1-byte file none.
                if (offset >= shared->size() / 2)
                    return false;
                sink.write(shared->data() + offset, shared->size() / 2 - offset);
                return true;
            });
            return;
        }
        case Mode::NoLength: {
            auto shared = std::make_shared<std::string>(bytes);
            response.set_chunked_content_provider("application/zip", [shared](size_t offset, httplib::DataSink& sink) {
                // A 40000-byte file goes out as 16384, 16384 and 7232 bytes, then done() ends the
                // chunked body properly.
                if (offset >= shared->size()) {
                    sink.done();
                    return true;
                }
                sink.write(shared->data() + offset, std::min<size_t>(16 * 1024, shared->size() - offset));
                return true;
            });
            return;
        }
        case Mode::HonourRange:
            break;
        }
        auto range = request.get_header_value("Range");
        // Handles just the open-ended form. For 1000 bytes, "bytes=400-" gives 206 with "bytes
        // 400-999/1000" and 600 bytes, while "bytes=0-99" falls through to a full 200 answer. A
        // start equal to the size is already out of range.
        if (range.rfind("bytes=", 0) == 0 && range.back() == '-') {
            size_t start = std::stoull(range.substr(6));
            if (start >= bytes.size()) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
            response.set_content(bytes.substr(start), "application/zip");
            return;
        }
        response.set_content(bytes, "application/zip");
    });
    // Started last, so no request can arrive before the routes exist.
    m_http.start();
}

void UpdateStandIn::set_file(const std::string& name, std::string bytes, Mode mode)
{
    std::lock_guard lock(m_mutex);
    m_files[name] = { std::move(bytes), mode };
}

void UpdateStandIn::set_mode(const std::string& name, Mode mode)
{
    std::lock_guard lock(m_mutex);
    // An unknown name gets an entry with empty bytes here, so its requests no longer reach the 404
    // for missing files.
    m_files[name].second = mode;
}

void UpdateStandIn::set_cut_after(const std::string& name, size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_files[name].second = Mode::CutAfter;
    m_cuts[name] = bytes;
}

void UpdateStandIn::set_unsigned_manifest(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_manifest_signature.clear();
    m_manifest = std::move(text);
}

void UpdateStandIn::set_manifest(std::string text, bool bad_signature)
{
    std::lock_guard lock(m_mutex);
    // Signing has to come before the move below, which empties text. A bad signature is made over
    // the same text by a newly built key instead of m_key.
    m_manifest_signature = bad_signature ? TestSigningKey().sign(text) : m_key.sign(text);
    m_manifest = std::move(text);
}

void UpdateStandIn::set_manifest_signed_by(std::string text, const TestSigningKey& signer)
{
    std::lock_guard lock(m_mutex);
    m_manifest_signature = signer.sign(text);
    m_manifest = std::move(text);
}

void UpdateStandIn::set_feed(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_feed = std::move(text);
}

}
