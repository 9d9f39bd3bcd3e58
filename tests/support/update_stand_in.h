#pragma once

#include "http_stand_in.h"
#include "update_signing.h"
#include <atomic>
#include <chrono>
#include <map>
#include <string>

namespace vorlane::testing {

// The update server: the signed resource manifest at
// /updates/resource-manifest.json (+ ".minisig"), the application feed at
// /updates/latest.json, and files under /files/<name>, each served in one of
// the fault modes below. Loopback only.
class UpdateStandIn {
public:
    enum class Mode {
        HonourRange,
        IgnoreRange,   // always 200 with the whole file
        CutMidBody,    // announces the whole length, sends half, closes
        NotFound,      // 404
        NoLength,      // chunked, no Content-Length
        Unsatisfiable, // 416 to every request
        CutAfter,      // announces the whole length, sends the first `cut` bytes, closes
        WrongBytes,    // honours ranges, but one byte of the file is changed
    };

    // Signs with a throw-away key, or with `key` (the build's own, say).
    explicit UpdateStandIn(TestSigningKey key = TestSigningKey());

    void set_file(const std::string& name, std::string bytes, Mode mode = Mode::HonourRange);
    void set_mode(const std::string& name, Mode mode);
    // Every file answer waits this long first (to watch a download under way).
    void set_file_delay(std::chrono::milliseconds delay) { m_file_delay_ms = static_cast<int>(delay.count()); }
    // CutAfter with the number of bytes sent.
    void set_cut_after(const std::string& name, size_t bytes);
    std::string file_url(const std::string& name) const { return m_http.base_url() + "/files/" + name; }

    // The manifest text, served with a signature by `key` (or a broken one).
    void set_manifest(std::string text, bool bad_signature = false);
    // The manifest text with a signature made by `signer`.
    void set_manifest_signed_by(std::string text, const TestSigningKey& signer);
    // The manifest without a signature file (404 for ".minisig").
    void set_unsigned_manifest(std::string text);
    std::string manifest_url() const { return m_http.base_url() + "/updates/resource-manifest.json"; }
    void set_feed(std::string text);
    std::string feed_url() const { return m_http.base_url() + "/updates/latest.json"; }

    const TestSigningKey& key() const { return m_key; }
    HttpStandIn& http() { return m_http; }

private:
    HttpStandIn m_http;
    TestSigningKey m_key;
    std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, Mode>> m_files;
    std::map<std::string, size_t> m_cuts;
    std::atomic<int> m_file_delay_ms { 0 };
    std::string m_manifest;
    std::string m_manifest_signature;
    std::string m_feed;
};

}
