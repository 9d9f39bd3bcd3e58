/*
 * Serves local files over HTTP on the loopback address. `MediaServer::start` sets up the handler,
 * binds a free port and then runs the server on its own thread until the destructor stops it. A
 * request path must begin with the random token from the base URL; the remainder is opened through
 * the shared `AssetScope` and streamed from the descriptor. The range parser turns a Range header
 * into inclusive first and last offsets.
 */
#include <shell/media_server.h>

#include <base/log.h>
#include <base/strings.h>
#include <fcntl.h>
#include <httplib.h>
#include <shell/assets.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorlane::shell {

std::string random_token_hex(size_t bytes)
{
    std::string raw(bytes, '\0');
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        size_t filled = 0;
        while (filled < bytes) {
            auto count = ::read(fd, raw.data() + filled, bytes - filled);
            if (count <= 0)
                break;
            filled += static_cast<size_t>(count);
        }
        ::close(fd);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Two digits a byte, high half first: 0xAF becomes "af", and 16 bytes give 32 characters. The
    // unsigned type keeps the shift from giving a negative index.
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

RangeOutcome parse_byte_range(std::string_view header, uint64_t size, ByteRange& range)
{
    auto text = trim(header);
    if (!text.starts_with("bytes="))
        return RangeOutcome::Whole;
    std::string_view spec(text);
    spec.remove_prefix(6);
    if (spec.find(',') != std::string_view::npos)
        return RangeOutcome::Whole; // multiple ranges: serve the whole file
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return RangeOutcome::Whole;
    auto first_text = trim(spec.substr(0, dash));
    auto last_text = trim(spec.substr(dash + 1));
    auto parse = [](const std::string& digits, uint64_t& value) {
        // The largest 19-digit number still fits into 64 bits, so the loop cannot overflow.
        if (digits.empty() || digits.size() > 19)
            return false;
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    uint64_t first = 0, last = 0;
    if (first_text.empty()) {
        // Suffix range: the last N bytes.
        if (!parse(last_text, last) || last == 0)
            return RangeOutcome::Unsatisfiable;
        if (size == 0)
            return RangeOutcome::Unsatisfiable;
        // For a size of 1000, "bytes=-200" gives 800 to 999. A suffix at least as long as the file
        // starts at 0.
        range.first = last >= size ? 0 : size - last;
        range.last = size - 1;
        return RangeOutcome::Partial;
    }
    if (!parse(first_text, first))
        return RangeOutcome::Whole;
    // Also catches an empty file, so `size - 1` below cannot wrap around.
    if (first >= size)
        return RangeOutcome::Unsatisfiable;
    if (last_text.empty()) {
        last = size - 1;
    } else if (!parse(last_text, last) || last < first) {
        return RangeOutcome::Whole;
    }
    range.first = first;
    // Both ends are inclusive, and an end past the file is cut: "bytes=900-2000" of 1000 bytes
    // gives 900 to 999.
    range.last = std::min(last, size - 1);
    return RangeOutcome::Partial;
}

struct MediaServer::Impl {
    httplib::Server server;
    std::thread thread;
};

// Returns null if no port could be bound. Otherwise the port is already bound on return, and the
// base URL can be handed out at once.
std::unique_ptr<MediaServer> MediaServer::start(std::shared_ptr<const AssetScope> scope, std::string page_origin)
{
    std::unique_ptr<MediaServer> media(new MediaServer);
    media->m_impl = std::make_unique<Impl>();
    auto token = random_token_hex(16);
    auto& server = media->m_impl->server;
    server.set_keep_alive_max_count(1000);
    auto prefix = "/" + token + "/";
    server.Get(R"(/.*)", [scope, prefix, page_origin](const httplib::Request& request, httplib::Response& response) {
        if (!request.path.starts_with(prefix)) {
            response.status = 404;
            return;
        }
        // The server hands over the path already percent-decoded; decoding it
        // again would turn a "%41" that is part of a file name into "A".
        auto path = "/" + request.path.substr(prefix.size());
        auto opened = scope->open_file(path);
        if (opened.is_error()) {
            log::debug("vorlaneai::shell", "media request refused: {}", opened.error().message);
            response.status = 403;
            return;
        }
        auto file = opened.release_value();
        auto fd = std::make_shared<int>(file.fd);
        // The deleter runs even though the pointer is null. The content callback holds a copy, so
        // the descriptor closes when the last copy of the callback goes, also after a broken
        // transfer.
        auto closer = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(*fd); });
        if (!page_origin.empty())
            response.set_header("Access-Control-Allow-Origin", page_origin);
        response.set_header("Cache-Control", "no-store");
        response.set_content_provider(static_cast<size_t>(file.size), mime_type_for_path(file.real_path.string()),
            [fd, closer](size_t offset, size_t length, httplib::DataSink& sink) {
                char buffer[256 * 1024];
                size_t sent = 0;
                while (sent < length) {
                    auto want = std::min(sizeof buffer, length - sent);
                    // Reads at an explicit offset, since the library may ask for any part of the
                    // file. A count of 0 before `length` is reached means that the file has
                    // shrunk, and the transfer is given up.
                    auto count = ::pread(*fd, buffer, want, static_cast<off_t>(offset + sent));
                    if (count <= 0)
                        return false;
                    if (!sink.write(buffer, static_cast<size_t>(count)))
                        return false;
                    sent += static_cast<size_t>(count);
                }
                return true;
            });
    });
    // The library's default adds SO_REUSEPORT, which would let another
    // process bind the same port and take a share of the connections.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Must come after the socket options, which apply when the socket is created.
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return nullptr;
    media->m_port = port;
    media->m_base_url = "http://127.0.0.1:" + std::to_string(port) + prefix;
    // The thread uses the server by reference. That object sits in the heap-allocated `Impl`, so
    // moving the returned pointer does not disturb it.
    media->m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    return media;
}

MediaServer::~MediaServer()
{
    if (m_impl) {
        // `stop` makes the listening call return so that the join can finish. The join has to come
        // before `m_impl` is destroyed, because the thread still uses the server and destroying a
        // joinable `std::thread` ends the process.
        m_impl->server.stop();
        if (m_impl->thread.joinable())
            m_impl->thread.join();
    }
}

}
