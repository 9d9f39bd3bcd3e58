/*
 * Runs the application's window: a WebKitGTK view whose page comes from the configured assets over
 * a custom scheme and whose script calls native code through a message bridge. run registers the
 * facilities, starts the media server, creates the web context and the window, calls the setup
 * hook and enters the GTK loop. A call from the page must show the right origin and invoke key; it
 * then goes to the command handler or, after a permission check, to a facility. Replies and events
 * may be made on other threads and return to the UI thread through post_to_ui.
 */
#include <shell/shell.h>

#include <algorithm>
#include <shell/command_args.h>

#include <base/log.h>
#include <base/strings.h>
#include <base/ui_loop.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <platform/opener.h>
#include <shell/facilities.h>
#include <shell/media_server.h>
#include <shell/raw_body.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace vorlane::shell {

namespace {

constexpr const char* log_target = "vorlaneai::shell";
// The injected script posts to this name, and create_window registers the handler and connects its
// signal under it; the three must agree.
constexpr const char* bridge_name = "vorlane";

// Declared ahead of its definition because serve_raw_call already compares origins with it.
std::string uri_origin(std::string_view uri);

// Everything of the window shell; one instance per process, on the UI thread.
class WebKitShell final : public Shell {
public:
    // Only stores its arguments and draws the invoke key; the GTK and WebKit objects are made
    // later, from run.
    WebKitShell(ShellConfig config, ShellHooks hooks, RunOptions options)
        : m_config(std::move(config))
        , m_hooks(std::move(hooks))
        , m_options(options)
        , m_invoke_key(random_token_hex(16))
    {
    }

    // Blocks in the GTK main loop until the window is destroyed, then returns 0. A failing setup
    // hook aborts the process instead of returning.
    int run();

    void emit(const std::string& event, Json payload) override;
    // The config must carry an asset scope, since it is dereferenced here and in serve_asset.
    // Assets and permissions may be null; their users test for that.
    AssetScope& asset_scope() override { return *m_config.asset_scope; }
    // Null for an unknown label and also before create_window has made the window, so callers test
    // the result.
    GtkWindow* window(const std::string& label) override { return label == m_config.window.label ? m_window : nullptr; }
    // Empty when no media server runs, either because the config asks for none or because it could
    // not start.
    std::string media_base_url() const override { return m_media ? m_media->base_url() : std::string(); }
    const ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string& label, const std::string& image_bytes) override;
    FileSystemScope& fs_scope() override { return m_fs_scope; }

private:
    std::string origin() const { return m_config.scheme + "://localhost"; }
    void create_context();
    void create_window();
    void describe_to_automation(WebKitAutomationSession* session);
    std::string bootstrap_script() const;
    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void dispatch_call(const std::string& name, Json args, ReplyPtr reply, const CallOrigin& origin);
    void handle_facility(const std::string& key, const Json& args, ReplyPtr reply, const CallOrigin& origin);
    void deliver_event(const std::string& text);
    void flush_events();
    void serve_page(WebKitURISchemeRequest* request);
    bool serve_raw_call(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request);
    bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool show_script_dialog(WebKitScriptDialog* dialog);
    void drag_data_arrived(GdkDragContext* context, GtkSelectionData* data);
    void drag_dropped(GdkDragContext* context);
    void admit_dropped_paths();
    void register_builtin_facilities();

    static void finish_with(WebKitURISchemeRequest* request, int status, std::string body,
        const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& headers);

    ShellConfig m_config;
    ShellHooks m_hooks;
    RunOptions m_options;
    // Drawn once per shell. bootstrap_script hands it to the page, and both the message bridge and
    // the raw calls compare what the caller sends with it.
    std::string m_invoke_key;
    // Must be started before the window is created, because bootstrap_script copies its base
    // address into the page.
    std::unique_ptr<MediaServer> m_media;
    FileSystemScope m_fs_scope;
    // The files of the drag over the window; they join the scope only when dropped.
    struct {
        // Serves only to tell one drag from another: it is compared and never dereferenced.
        GdkDragContext* context = nullptr;
        std::vector<std::filesystem::path> paths;
        // Set when the drop comes before the drag's data, so that drag_data_arrived knows it has
        // to admit the paths itself.
        bool dropped = false;
    } m_drag;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content_manager = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWindow* m_window = nullptr;
    // False from the start of a load until the page sends its "ready" message; events wait in the
    // queue meanwhile.
    bool m_page_ready = false;
    // Touched on the UI thread only, which is why emit posts there before it appends. That spares
    // a lock and keeps events in the order they were posted.
    std::deque<std::string> m_pending_events;
    // The latest mouse press on the view. GTK needs the button, root position and time of a press
    // to begin a window move, and the page's start_dragging call brings none of them.
    struct {
        guint button = 1;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    } m_last_press;
    // The size last announced to the page; the configure-event handler compares with it, since
    // that event also fires when the window merely moves.
    int m_last_width = 0;
    int m_last_height = 0;
};

void WebKitShell::finish_with(WebKitURISchemeRequest* request, int status, std::string body,
    const std::string& content_type, const std::vector<std::pair<std::string, std::string>>& headers)
{
    // The stream takes the body over: a page script of megabytes is not copied again.
    auto size = body.size();
    // GBytes keeps only a pointer into the string, so the string must live on the heap until the
    // free function deletes it. The size was read before the move, which leaves the parameter
    // without its contents.
    auto* owned = new std::string(std::move(body));
    auto* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    // From here on each object is kept alive by the next one: the stream holds the bytes and the
    // response holds the stream. Dropping our own references early therefore frees nothing still
    // in use.
    g_bytes_unref(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Setting headers drops the MIME type given above, so it goes into the map too.
    soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
    // Replacing rather than appending means that a header in the caller's list wins over one of
    // the same name set before, Content-Type included.
    for (auto& [name, value] : headers)
        soup_message_headers_replace(soup_headers, name.c_str(), value.c_str());
    // The response takes ownership of the header map, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Bulk bytes (video frames) go to a command as the body of a request to the
// page's own origin instead of Base64 inside a JSON message:
//   POST <origin>/__raw/<command>?<text arguments>   header X-Vorlane-Key: <invoke key>
// The command reads the body under "body"; the answer is the bridge's reply
// envelope. Only the main frame of our origin holds the key.
bool WebKitShell::serve_raw_call(WebKitURISchemeRequest* request)
{
    constexpr std::string_view prefix = "/__raw/";
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "";
    // False tells serve_page that the path is an ordinary page file. Every later exit returns
    // true, because by then the request has been answered or will be when the command replies.
    if (!path.starts_with(prefix))
        return false;
    std::vector<std::pair<std::string, std::string>> no_headers;
    // Refusals use the same JSON envelope as command replies, so the page reads both in one way;
    // the HTTP status tells them apart as well.
    auto refuse = [&](int status, std::string text) { finish_with(request, status, reply_envelope_text(false, Json(std::move(text))), "application/json", no_headers); };
    std::string name(path.substr(prefix.size()));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "X-Vorlane-Key") : nullptr;
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // The request must come from this shell's own view while that view shows a page of our origin.
    // Comparing the view alone would not be enough, because its document can change.
    bool own_content = view == m_view && view_uri && uri_origin(view_uri) == origin();
    // The null test on the key comes first, as comparing a std::string with a null pointer is
    // undefined.
    if (!own_content || !key || m_invoke_key != key) {
        log::warn(log_target, "[vorlaneai] refused a raw command call from {}", view_uri ? view_uri : "");
        refuse(403, "Command " + name + " not allowed: the caller is not the application's page");
        return true;
    }
    // A name such as "save_frame2" passes. A facility key like "plugin:fs|remove" fails on its
    // colon and bar, so raw calls reach the command handler only.
    bool plain_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
    if (!method || std::string_view(method) != "POST" || !plain_name) {
        refuse(400, "invalid raw command call");
        return true;
    }
    Json args = Json::object();
    // The flag keeps the query percent-encoded until it has been split. In "a=1%262" the encoded
    // ampersand thus stays part of the value and "a" becomes "1&2" instead of being cut in two.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (const char* query = uri ? g_uri_get_query(uri) : nullptr) {
        // A malformed query gives null and leaves the arguments empty. All query values arrive as
        // strings, so a command expecting a number has to convert it.
        if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr)) {
            GHashTableIter iter;
            gpointer param_key, param_value;
            g_hash_table_iter_init(&iter, params);
            // The table keeps one value per name, so a repeated parameter counts once. Values are
            // made valid UTF-8 because they become JSON strings.
            while (g_hash_table_iter_next(&iter, &param_key, &param_value))
                args[static_cast<const char*>(param_key)] = to_valid_utf8(static_cast<const char*>(param_value));
            g_hash_table_unref(params);
        }
    }
    if (uri)
        g_uri_unref(uri);
    // The body is in memory already (WebKit hands it over with the request);
    // it is read at most to the bound, and a longer one is refused.
    std::vector<uint8_t> body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        auto read = read_bounded_body(stream, max_raw_body_bytes);
        g_object_unref(stream);
        if (!read) {
            refuse(413, "raw command body unreadable or larger than " + std::to_string(max_raw_body_bytes) + " bytes");
            return true;
        }
        body = std::move(*read);
    }
    // Set after the query parameters, so a parameter that happens to be called "body" cannot take
    // the place of the real bytes. Without a request body the value is an empty binary.
    args["body"] = Json::binary(std::move(body));
    // The command may answer long after this callback has returned. The reference keeps the
    // request alive until then and is given back in the posted function below.
    g_object_ref(request);
    // May run on a worker thread: the envelope is written there, and only the WebKit calls are
    // posted to the UI thread. It must run once, since it releases the reference taken above.
    auto answer = [request](bool ok, Json value) {
        post_to_ui([request, text = reply_envelope_text(ok, value)]() mutable {
            // The status is 200 for a rejected command too; success or failure of the command is
            // told by the envelope.
            finish_with(request, 200, std::move(text), "application/json", {});
            g_object_unref(request);
        });
    };
    auto reply = std::make_shared<Reply>(name, answer);
    // A handler that returns true has taken charge of the reply and may send it later. False means
    // that it does not know the name, and the call is rejected here so that the page is not left
    // waiting.
    bool handled = m_hooks.command_handler && m_hooks.command_handler(Call { name, Payload(std::move(args)), reply });
    if (!handled)
        reply->reject("Command " + name + " not found");
    return true;
}

// Raw calls share the page's scheme and are tried first; other paths are looked up among the
// assets. A null path counts as "/", and without configured assets every page request ends in 404.
void WebKitShell::serve_page(WebKitURISchemeRequest* request)
{
    if (serve_raw_call(request))
        return;
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = m_config.assets ? resolve_asset(*m_config.assets, path ? path : "/") : std::nullopt;
    if (!asset) {
        finish_with(request, 404, "not found", "text/plain", {});
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // The policy belongs to documents, so scripts, styles and images are sent without it.
    if (asset->mime_type == "text/html") {
        auto policy = m_config.content_security_policy;
        auto hashes = m_config.assets->script_hashes(asset->key);
        if (!hashes.empty()) {
            std::string extra;
            for (auto& hash : hashes)
                extra += " " + hash;
            // Hashes of the page's scripts are added right after 'self' in script-src. With one
            // hash H, "script-src 'self'; img-src *" becomes "script-src 'self' H; img-src *". If
            // the policy does not contain this exact text, it is sent unchanged.
            auto position = policy.find("script-src 'self'");
            if (position != std::string::npos)
                policy.insert(position + std::strlen("script-src 'self'"), extra);
        }
        headers.emplace_back("Content-Security-Policy", policy);
    }
    // The engine may store the file but has to ask again before using it, so a page from an
    // earlier run is not shown without a new request.
    headers.emplace_back("Cache-Control", "no-cache");
    finish_with(request, 200, std::move(asset->bytes), asset->mime_type, headers);
}

// Serves a local file to the page, whole or as one byte range, if the asset scope lets it be
// opened. The descriptor it gets belongs to this method, which closes it both on the range error
// and after reading.
void WebKitShell::serve_asset(WebKitURISchemeRequest* request)
{
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The path arrives percent-encoded, while the scope and the file system work with the decoded
    // name: "a%20b" stands for "a b".
    auto path = percent_decode(raw_path ? raw_path : "");
    // Only the window's own page may read these files from script; a page of
    // the asset scheme itself (framed by the window) shows them but cannot
    // read them, and loads nothing from elsewhere.
    std::vector<std::pair<std::string, std::string>> cors { { "Access-Control-Allow-Origin", origin() },
        { "Content-Security-Policy", asset_document_policy(origin(), m_media ? m_media->origin() : std::string()) } };
    auto opened = m_config.asset_scope->open_file(path);
    // The page learns only that the request is forbidden, whatever the cause; the reason goes to
    // the debug log.
    if (opened.is_error()) {
        log::debug(log_target, "asset request refused: {}", opened.error().message);
        finish_with(request, 403, "forbidden", "text/plain", cors);
        return;
    }
    auto file = opened.release_value();
    // Both ends are inclusive, so the whole of a 1000-byte file is 0 to 999. An empty file has no
    // last byte; the test keeps size - 1 from wrapping around.
    ByteRange range { 0, file.size ? file.size - 1 : 0 };
    auto outcome = RangeOutcome::Whole;
    // Without a Range header the outcome stays Whole and the range stays the full file.
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* header = soup_message_headers_get_one(headers, "Range"))
            outcome = parse_byte_range(header, file.size, range);
    }
    auto mime = mime_type_for_path(file.real_path.string());
    if (outcome == RangeOutcome::Unsatisfiable) {
        ::close(file.fd);
        // The asterisk form reports the size without a range, so the player can correct its next
        // request.
        cors.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
        finish_with(request, 416, "", mime, cors);
        return;
    }
    // The range 100 to 199 gives 199 - 100 + 1 = 100 bytes. An empty file needs its own case,
    // since its range of 0 to 0 would count as one byte.
    uint64_t length = file.size == 0 ? 0 : range.last - range.first + 1;
    std::string body(length, '\0');
    uint64_t done = 0;
    // pread may return fewer bytes than asked for, so reading continues at the advanced offset.
    // Zero or an error ends the loop, and the body is then cut to what was really read.
    while (done < length) {
        auto count = ::pread(file.fd, body.data() + done, length - done, static_cast<off_t>(range.first + done));
        if (count <= 0)
            break;
        done += static_cast<uint64_t>(count);
    }
    ::close(file.fd);
    body.resize(done);
    // Tells media elements that they may ask for parts of the file, which is what seeking relies
    // on.
    cors.emplace_back("Accept-Ranges", "bytes");
    if (outcome == RangeOutcome::Partial) {
        cors.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(file.size));
        finish_with(request, 206, std::move(body), mime, cors);
    } else {
        finish_with(request, 200, std::move(body), mime, cors);
    }
}

// Builds the script that gives the page its bridge. The info object is written as JSON, which is
// also a valid script expression. Events delivered before the page calls onEvent wait in the
// script's queue and are handed to the new handler in order. Both window properties are neither
// writable nor configurable, so later scripts cannot replace them.
std::string WebKitShell::bootstrap_script() const
{
    Json info {
        { "invokeKey", m_invoke_key },
        { "mediaBase", media_base_url() },
        { "assetBase", "asset://localhost/" },
        { "platform", "linux" },
        { "windowLabel", m_config.window.label },
        { "apiBaseUrl", m_config.api_base_url },
    };
    // Installed before any page script runs, in the top frame of our own origin only.
    return "(function(){var info=" + info.dump() + ";"
           "var queue=[];var handler=null;"
           "Object.defineProperty(window,'__VORLANE_SHELL__',{value:Object.freeze({"
           "info:Object.freeze(info),"
           "post:function(m){return window.webkit.messageHandlers." + std::string(bridge_name) + ".postMessage(m);},"
           "onEvent:function(h){handler=h;var q=queue;queue=[];q.forEach(function(e){h(e);});}"
           "}),configurable:false,writable:false});"
           "Object.defineProperty(window,'__vorlaneShellDeliver',{value:function(e){if(handler)handler(e);else queue.push(e);},configurable:false,writable:false});"
           "})();";
}

// The text is spliced into the script as an expression, so it must be valid JSON, as emit makes
// it. The guard before the call keeps a document without the bootstrap script from raising an
// error. No result is awaited.
void WebKitShell::deliver_event(const std::string& text)
{
    if (!m_view)
        return;
    auto script = "window.__vorlaneShellDeliver&&window.__vorlaneShellDeliver(" + text + ")";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Sends waiting events oldest first, and nothing at all until the page has reported itself ready.
// Called after every new event and once more when "ready" arrives.
void WebKitShell::flush_events()
{
    while (m_page_ready && !m_pending_events.empty()) {
        deliver_event(m_pending_events.front());
        m_pending_events.pop_front();
    }
}

// Can be called from a worker thread, because the queue is touched only in the posted function.
// Even when the page is ready the event goes through the queue, so it cannot overtake earlier
// ones. Bytes that are not UTF-8 are replaced in the text, where the default setting would throw.
void WebKitShell::emit(const std::string& event, Json payload)
{
    auto text = Json { { "event", event }, { "payload", std::move(payload) } }.dump(-1, ' ', false, Json::error_handler_t::replace);
    post_to_ui([this, text = std::move(text)] {
        m_pending_events.push_back(text);
        flush_events();
    });
}

Result<void> WebKitShell::set_window_icon(const std::string& label, const std::string& image_bytes)
{
    auto* target = window(label);
    if (!target)
        return Error("window not found");
    GError* error = nullptr;
    auto* loader = gdk_pixbuf_loader_new();
    // The window keeps its icon for as long as it is open; no window manager
    // shows one larger than 256 pixels, so a larger picture is decoded at that size.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* loader, gint width, gint height, gpointer) {
        constexpr gint largest = 256;
        if (width > largest || height > largest) {
            // Both sides shrink by the same factor: 1024 by 512 gives 256 / 1024 = 0.25 and so 256
            // by 128. Adding 0.5 rounds to the nearest pixel, and the lower limit of 1 keeps a
            // very thin picture, such as 1000 by 1, from losing a side.
            double scale = static_cast<double>(largest) / std::max(width, height);
            gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<gint>(width * scale + 0.5)), std::max(1, static_cast<gint>(height * scale + 0.5)));
        }
    }), nullptr);
    // Closing is part of decoding: an image whose data ends too early may be reported only there.
    // The icon is therefore set only when both calls succeed.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image_bytes.data()), image_bytes.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string message = error ? error->message : "decode failed";
        if (error)
            g_error_free(error);
        g_object_unref(loader);
        return Error(message);
    }
    // The pixbuf still belongs to the loader. The window takes its own reference, so the loader
    // can be released right afterwards.
    gtk_window_set_icon(target, gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return {};
}

std::string uri_origin(std::string_view uri)
{
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(uri.substr(0, uri.find(':')));
    auto host_end = uri.find('/', scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

void WebKitShell::handle_message(JSCValue* message, WebKitScriptMessageReply* reply)
{
    // The reply goes back to the page from the UI thread, possibly much later.
    // Its value is made in the script context of the message it answers, and
    // that context is kept until the reply is sent: a context of our own
    // would collect every reply's garbage in one heap that nothing ever frees.
    webkit_script_message_reply_ref(reply);
    // The value belongs to the message, so the context gets a reference of its own to outlive this
    // callback. The posted function below releases it together with the reply.
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    // Has to run exactly once for each message, since it gives back both references taken above.
    auto answer = [reply, context](bool ok, Json value) {
        // Serialised on the answering thread; only the hand-over runs on the UI thread.
        post_to_ui([reply, context, text = reply_envelope_text(ok, value)]() mutable {
            // A JSON string keeps every value exact; the page parses it.
            auto* reply_value = jsc_value_new_string(context, text.c_str());
            // The script value holds its own copy of the text by now, so the buffer can be handed
            // back for reuse.
            recycle_reply_text(std::move(text));
            webkit_script_message_reply_return_value(reply, reply_value);
            g_object_unref(reply_value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };

    // The address is read from the view and not from the message, so a caller cannot choose what
    // it is judged by. A missing address becomes an empty string and matches no origin.
    const char* current_uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    std::string page_uri = current_uri ? current_uri : "";
    bool own_content = uri_origin(page_uri) == origin();

    // The message is parsed with its nesting bounded before anything copies,
    // compares or writes it: every one of those recurses once per level.
    Json request;
    std::string refusal;
    // Messages from foreign content are not parsed at all; the request stays null and is refused
    // further down.
    if (own_content && jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        auto parsed = parse_bounded_json(text ? text : "");
        g_free(text);
        // Only a message nested too deeply gets a text of its own. Any other parse error leaves
        // the request null, so it fails the key test below like a message without a key.
        if (parsed.is_error() && is_json_depth_error(parsed.error()))
            refusal = "invalid command call: arguments " + parsed.error().message;
        else if (!parsed.is_error())
            request = parsed.release_value();
    }
    // Read before the checks so that a refusal can name the command. A missing or non-string name
    // becomes empty and is rejected later, because a "ready" message needs none.
    std::string name = request.is_object() && request.contains("cmd") && request["cmd"].is_string() ? request["cmd"].get<std::string>() : "";
    auto call_reply = std::make_shared<Reply>(name, answer);
    if (!refusal.empty()) {
        call_reply->reject(std::move(refusal));
        return;
    }

    // Each test guards the next one: contains and the string check must hold before get_ref, which
    // throws for another type.
    bool key_ok = request.is_object() && request.contains("key") && request["key"].is_string() && request["key"].get_ref<const std::string&>() == m_invoke_key;
    if (!own_content || !key_ok) {
        // Only the main frame of our own origin holds the invoke key.
        log::warn(log_target, "[vorlaneai] refused a command from {}", page_uri);
        call_reply->reject("Command " + name + " not allowed: the caller is not the application's page");
        return;
    }
    // A message without a kind is an ordinary command call.
    auto kind = request.contains("kind") && request["kind"].is_string() ? request["kind"].get<std::string>() : std::string("invoke");
    // The page sends this once it can take events. Setting the flag releases what has queued up
    // since the load began, and a reload has to send it again.
    if (kind == "ready") {
        m_page_ready = true;
        call_reply->resolve(nullptr);
        flush_events();
        return;
    }
    if (name.empty()) {
        call_reply->reject("invalid command call");
        return;
    }
    // Moved, not copied: the arguments may hold megabytes of media.
    Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
    // The page lives in the one window, so window and webview carry the same label. Calls that get
    // this far have passed the origin test and count as own content.
    CallOrigin call_origin { m_config.window.label, m_config.window.label, CallingContent::Own, page_uri };
    dispatch_call(name, std::move(args), std::move(call_reply), call_origin);
}

// Names starting with "plugin:" go to the facilities, with their permission check; all others go
// to the application's command handler. The handler returns true when it takes the call and then
// owes the reply, while false or a missing handler leads to a rejection here.
void WebKitShell::dispatch_call(const std::string& name, Json args, ReplyPtr reply, const CallOrigin& origin)
{
    if (name.starts_with("plugin:")) {
        handle_facility(name, args, std::move(reply), origin);
        return;
    }
    bool handled = false;
    auto keep = reply;
    if (m_hooks.command_handler)
        handled = m_hooks.command_handler(Call { name, Payload(std::move(args)), reply });
    if (!handled)
        keep->reject("Command " + name + " not found");
}

void WebKitShell::handle_facility(const std::string& key, const Json& args, ReplyPtr reply, const CallOrigin& origin)
{
    // A table in the config replaces the built-in one completely; the two are not merged.
    auto* table = m_config.permissions ? m_config.permissions : &CommandPermissionTable::application();
    // Permission is checked before the handler is looked up, so a command without a grant gets the
    // same refusal whether or not a handler exists for it.
    auto scope = table->check(key, origin);
    if (!scope) {
        reply->reject(acl_refusal_text(key));
        return;
    }
    auto handler = m_hooks.facilities.find(key);
    if (handler == m_hooks.facilities.end()) {
        reply->reject("Command " + key + " is not available yet");
        return;
    }
    try {
        // Runs on the UI thread, so slow work inside a handler holds up the window. The reply is
        // copied in, which leaves one here for the catch below.
        handler->second(*this, args, *scope, reply);
    } catch (const std::exception& error) {
        reply->reject(error.what());
    }
}

// A generated page of the user's own files (a saved scene's index.html) may
// load into a frame of the window; the asset scope decides which files exist.
static bool is_framed_asset_page(std::string_view uri)
{
    constexpr std::string_view prefix = "asset://localhost/";
    if (!starts_with_ignore_case(uri, prefix))
        return false;
    auto path = uri.substr(0, uri.find_first_of("?#"));
    return path.size() > prefix.size() + 5 && starts_with_ignore_case(path.substr(path.size() - 5), ".html");
}

// Returning true means that the decision has been made here, false leaves it to WebKit's default.
// Navigations are judged before loading; the top frame's document is judged again when its
// response arrives.
bool WebKitShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Navigation decisions cannot tell the top frame from a sub-frame, so
        // the top frame's own document is held to our origin here.
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses for sub-frames and for images, scripts and the like are left to the default
        // handling.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
            return false;
        auto* request = webkit_response_policy_decision_get_request(response_decision);
        std::string uri = webkit_uri_request_get_uri(request);
        if (uri_origin(uri) == origin() || uri == "about:blank")
            return false;
        log::warn(log_target, "[vorlaneai] the window's page may not leave the app");
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    bool own = uri_origin(uri) == origin();
    // Only a navigation inside the view can be accepted. A request for a new window falls through
    // even for our own origin, so no second window is opened.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || uri == "about:blank" || is_framed_asset_page(uri))) {
        webkit_policy_decision_use(decision);
        return true;
    }
    // Everything else leaves the window: links go to the user's browser.
    webkit_policy_decision_ignore(decision);
    // Web, mail and phone links go to the user's default program; any other scheme is dropped
    // without a message. The comparison ignores case because URI schemes do.
    if (starts_with_ignore_case(uri, "http://") || starts_with_ignore_case(uri, "https://")
        || starts_with_ignore_case(uri, "mailto:") || starts_with_ignore_case(uri, "tel:")) {
        if (auto opened = platform::open_url(uri); opened.is_error())
            log::warn(log_target, "[vorlaneai] failed to open link: {}", opened.error().message);
    }
    return true;
}

// alert() and confirm() of the page become native message boxes of the
// window. Prompts keep WebKit's own dialog.
bool WebKitShell::show_script_dialog(WebKitScriptDialog* dialog)
{
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // Returning false leaves the dialog to WebKit, which covers prompts and the time before the
    // window exists.
    if (!m_window || (type != WEBKIT_SCRIPT_DIALOG_ALERT && !confirm))
        return false;
    // The box is answered after this method has returned, so the dialog needs its own reference;
    // the response handler releases it. Until the handler closes the dialog, the page's script
    // stays blocked in its alert or confirm call.
    webkit_script_dialog_ref(dialog);
    // The page's text is passed as an argument to "%s", because percent signs in it would
    // otherwise be read as format instructions.
    auto* box = gtk_message_dialog_new(m_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), m_config.window.title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        auto* dialog = static_cast<WebKitScriptDialog*>(data);
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        // Anything but OK counts as a refusal, including closing the box by its title bar. An
        // alert has no answer to record.
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        gtk_widget_destroy(GTK_WIDGET(box));
    }), dialog);
    gtk_widget_show(box);
    return true;
}

// Files and folders dropped onto the window become reachable for the page's
// file-system calls and media elements; the page still receives the drop as usual. WebKit asks
// for the drag's data while it hovers, so the paths are kept until the drop
// (of the same drag) happens, whichever comes first.
void WebKitShell::drag_data_arrived(GdkDragContext* context, GtkSelectionData* data)
{
    // A different context means a new drag, so a drop noted for an earlier one no longer counts.
    if (context != m_drag.context) {
        m_drag.context = context;
        m_drag.dropped = false;
    }
    // The data may arrive more than once during a drag, so the list is replaced, not extended.
    m_drag.paths.clear();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (auto** uri = uris; *uri; ++uri) {
            // Only file URIs translate to a path; for others, such as web links, the result is
            // null and the entry is skipped.
            if (gchar* filename = g_filename_from_uri(*uri, nullptr, nullptr)) {
                m_drag.paths.emplace_back(filename);
                g_free(filename);
            }
        }
        g_strfreev(uris);
    }
    // The drop has already happened and was only waiting for this data.
    if (m_drag.dropped)
        admit_dropped_paths();
}

void WebKitShell::drag_dropped(GdkDragContext* context)
{
    if (context != m_drag.context) {
        // The data of this drag has not arrived yet.
        m_drag.context = context;
        m_drag.paths.clear();
        // Only noted here: drag_data_arrived admits the paths when it is called for the same
        // context.
        m_drag.dropped = true;
        return;
    }
    m_drag.dropped = true;
    admit_dropped_paths();
}

void WebKitShell::admit_dropped_paths()
{
    for (auto& path : m_drag.paths) {
        std::error_code error;
        // With the error code, a path that cannot be examined counts as not being a folder instead
        // of throwing.
        admit_chosen_path(*this, path, std::filesystem::is_directory(path, error), ScopeDepth::Entry);
    }
    // The next drag starts afresh, even if its context reuses this address.
    m_drag.paths.clear();
    m_drag.context = nullptr;
    m_drag.dropped = false;
}

// Prepares everything the web process and its pages depend on: storage, sandbox, URI schemes and
// automation. It has to run before create_window, which builds the view on this context and starts
// loading at once.
void WebKitShell::create_context()
{
    WebKitWebsiteDataManager* manager = nullptr;
    // Without a data directory the website data stays in memory and is gone when the process ends.
    if (m_config.data_dir.empty()) {
        manager = webkit_website_data_manager_new_ephemeral();
    } else {
        auto webview_dir = m_config.data_dir / "webview";
        auto data_dir = (webview_dir / "data").string();
        auto cache_dir = (webview_dir / "cache").string();
        manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    }
    m_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const char* sandbox = std::getenv("VORLANE_WEB_SANDBOX");
    // The sandbox is on unless the variable is exactly "0"; an unset variable or another value
    // leaves it on.
    bool sandboxed = !(sandbox && std::string_view(sandbox) == "0");
    if (sandboxed) {
        // Both the sandbox and its extra paths must be settled before the first web process
        // starts, because a running one is not changed. TRUE for a path makes it read-only there.
        webkit_web_context_set_sandbox_enabled(m_context, TRUE);
        for (auto& path : m_config.sandbox_paths) {
            std::error_code error;
            if (std::filesystem::exists(path, error))
                webkit_web_context_add_path_to_sandbox(m_context, path.c_str(), TRUE);
        }
    }

    auto* security = webkit_web_context_get_security_manager(m_context);
    // Marking the schemes as secure gives their pages the features reserved for secure contexts,
    // such as microphone access. Marking them for CORS lets script on one origin request the
    // other, subject to the headers in the answer.
    for (auto* scheme : { m_config.scheme.c_str(), "asset" }) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // The raw pointer to the shell is good for as long as the context can call back, because the
    // shell is never deleted.
    webkit_web_context_register_uri_scheme(
        m_context, m_config.scheme.c_str(), [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WebKitShell*>(self)->serve_page(request); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        m_context, "asset", [](WebKitURISchemeRequest* request, gpointer self) { static_cast<WebKitShell*>(self)->serve_asset(request); }, this, nullptr);

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
            static_cast<WebKitShell*>(self)->describe_to_automation(session);
            // The session gets the existing view instead of a new one, so WebDriver controls the
            // real application window. The pointer is read when the session asks, not when the
            // signal is connected.
            g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                return static_cast<WebKitShell*>(self)->m_view;
            }), self);
        }), this);
    }
}

void WebKitShell::describe_to_automation(WebKitAutomationSession* session)
{
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, m_config.identifier.c_str());
    // Parts that are missing in the version text keep their zero: "1.4" is reported as 1.4.0.
    unsigned version[3] = { 0, 0, 0 };
    std::sscanf(m_config.version.c_str(), "%u.%u.%u", &version[0], &version[1], &version[2]);
    webkit_application_info_set_version(info, version[0], version[1], version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
}

// Builds the script bridge, the view and the window around it, in that order: the script and the
// message handler must be in place before the page starts to load, or its first scripts would find
// no bridge.
void WebKitShell::create_window()
{
    m_content_manager = webkit_user_content_manager_new();
    const char* allow_list[] = { nullptr, nullptr };
    auto allow_pattern = origin() + "/*";
    allow_list[0] = allow_pattern.c_str();
    auto script_text = bootstrap_script();
    auto* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content_manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content_manager, bridge_name, nullptr);
    // The handler name is the detail of the signal, so this callback receives messages for this
    // bridge only.
    g_signal_connect(m_content_manager, (std::string("script-message-with-reply-received::") + bridge_name).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
            static_cast<WebKitShell*>(self)->handle_message(message, reply);
            // TRUE tells WebKit that the reply will come from us, possibly after this callback has
            // returned.
            return TRUE;
        }),
        this);

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, m_config.window.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* console = std::getenv("VORLANE_WEB_CONSOLE"); console && std::string_view(console) == "1")
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (const char* software = std::getenv("VORLANE_SOFTWARE_RENDERING"); software && std::string_view(software) == "1")
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The add-voice dialog records from a microphone. Under WebDriver there is
    // no sound hardware: a test may ask for WebKit's mock capture devices.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (const char* mock = std::getenv("VORLANE_AUTOMATION_MOCK_CAPTURE"); m_options.automation && mock && std::string_view(mock) == "1")
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

    // The context, the content manager and the automation flag can be given only while the view is
    // being constructed, so they are passed as properties.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", m_content_manager,
        "settings", settings, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
        return static_cast<WebKitShell*>(self)->decide_policy(decision, type);
    }), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        // A new load discards the old document and its event handler. Events are held back from
        // here until the new page reports itself ready.
        if (event == WEBKIT_LOAD_STARTED)
            static_cast<WebKitShell*>(self)->m_page_ready = false;
        // Start-up is over once the page has loaded: the decompressed page
        // files and the setup step's buffers are freed by then, and the
        // allocator hands their pages back instead of keeping them.
        if (event == WEBKIT_LOAD_FINISHED)
            g_timeout_add_seconds(2, [](gpointer) -> gboolean { malloc_trim(0); return G_SOURCE_REMOVE; }, nullptr);
    }), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        // Only recorded for a later start_dragging; FALSE passes the press on, so the page still
        // sees its click.
        auto& press = static_cast<WebKitShell*>(self)->m_last_press;
        press.button = event->button;
        press.x_root = static_cast<gint>(event->x_root);
        press.y_root = static_cast<gint>(event->y_root);
        press.time = event->time;
        return FALSE;
    }), this);
    if (!m_options.automation) {
        // Under WebDriver the automation session answers the page's dialogs itself.
        g_signal_connect(m_view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
            return static_cast<WebKitShell*>(self)->show_script_dialog(dialog);
        }), this);
    }
    // This handler and the next only watch the drag. FALSE from the drop handler lets WebKit's own
    // handling go on, which delivers the drop to the page.
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
        static_cast<WebKitShell*>(self)->drag_data_arrived(context, data);
    }), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) -> gboolean {
        static_cast<WebKitShell*>(self)->drag_dropped(context);
        return FALSE;
    }), this);
    // Only the page's own microphone requests are granted (it asks on the
    // user's press); cameras, screen capture and any other content are refused.
    g_signal_connect(m_view, "permission-request", G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) -> gboolean {
        const char* uri = webkit_web_view_get_uri(view);
        bool own = uri && uri_origin(uri) == static_cast<WebKitShell*>(self)->origin();
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            // A request for microphone and camera together does not count as microphone only and
            // is denied as a whole.
            bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) && !webkit_user_media_permission_is_for_video_device(media)
                && !webkit_user_media_permission_is_for_display_device(media);
            if (own && microphone_only)
                webkit_permission_request_allow(request);
            else
                webkit_permission_request_deny(request);
            return TRUE;
        }
        // Listing the devices is a separate request in WebKit. The page may need it to offer a
        // choice of microphones, so our own origin is allowed.
        if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
            if (own)
                webkit_permission_request_allow(request);
            else
                webkit_permission_request_deny(request);
            return TRUE;
        }
        // Other kinds of request fall to WebKit's default, which denies them.
        return FALSE;
    }), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        log::error(log_target, "[vorlaneai] web process terminated (reason {})", static_cast<int>(reason));
    }), nullptr);

    // Loading starts as soon as the view exists, so that the web process
    // starts while the window is built and shown.
    auto url = origin() + "/" + m_config.window.url;
    webkit_web_view_load_uri(m_view, url.c_str());

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, m_config.window.title.c_str());
    gtk_window_set_default_size(m_window, static_cast<gint>(m_config.window.width), static_cast<gint>(m_config.window.height));
    gtk_window_set_decorated(m_window, m_config.window.decorations);
    gtk_window_set_resizable(m_window, m_config.window.resizable);
    if (m_config.window.centered)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (!m_config.default_icon.rgba.empty()) {
        // The pixbuf points straight into the config's pixel data without copying it, so m_config
        // must not change while the icon is in use. Each pixel takes 4 bytes, so an icon 48 pixels
        // wide has rows of 192 bytes.
        auto* pixbuf = gdk_pixbuf_new_from_data(m_config.default_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            m_config.default_icon.width, m_config.default_icon.height, m_config.default_icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(m_window, pixbuf);
        g_object_unref(pixbuf);
    }
    if (m_config.window.maximized)
        gtk_window_maximize(m_window);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    // Destroying the window ends gtk_main, and with it run.
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
        auto* shell = static_cast<WebKitShell*>(self);
        // The event also fires when the window is moved, so only a change against the last size is
        // passed on to the page.
        if (event->width != shell->m_last_width || event->height != shell->m_last_height) {
            shell->m_last_width = event->width;
            shell->m_last_height = event->height;
            shell->emit("window:resized", Json { { "width", event->width }, { "height", event->height } });
        }
        return FALSE;
    }), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
        // Maximizing, restoring and minimizing use the same event name as a change of size but
        // carry only "maximized". Listeners have to expect both forms of the payload.
        if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))
            static_cast<WebKitShell*>(self)->emit("window:resized", Json { { "maximized", (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0 } });
        return FALSE;
    }), this);

    if (m_config.window.visible)
        gtk_widget_show_all(GTK_WIDGET(m_window));
    if (m_config.window.focus)
        gtk_window_present(m_window);
}

// Fills the facility map that handle_facility searches. Handlers brought in through the hooks come
// first and stay, so an application can put its own in place of a built-in one. A handler alone is
// not enough: the key must also be granted in the permission table.
void WebKitShell::register_builtin_facilities()
{
    auto add = [this](const std::string& key, FacilityHandler handler) {
        if (!m_hooks.facilities.contains(key))
            m_hooks.facilities[key] = std::move(handler);
    };
    // The action is captured by value because the handler outlives this method, while add is only
    // used during registration. The call resolves even when there is no window to act on.
    auto window_action = [this, &add](const std::string& command, std::function<void(GtkWindow*)> action) {
        add("plugin:window|" + command, [action](Shell& shell, const Json&, const PermissionScope&, ReplyPtr reply) {
            // The handlers ask for the label "main", so they act only when the configured window
            // carries that label. The built-in permissions name the same one.
            if (auto* target = shell.window("main"))
                action(target);
            reply->resolve(nullptr);
        });
    };
    window_action("minimize", [](GtkWindow* w) { gtk_window_iconify(w); });
    window_action("maximize", [](GtkWindow* w) { gtk_window_maximize(w); });
    window_action("unmaximize", [](GtkWindow* w) { gtk_window_unmaximize(w); });
    auto toggle = [](GtkWindow* w) {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    };
    window_action("toggle_maximize", toggle);
    window_action("internal_toggle_maximize", toggle);
    window_action("close", [](GtkWindow* w) { gtk_window_close(w); });
    // The move starts from the recorded press, because the page's call reaches us as a message
    // after GTK has finished with the mouse event.
    window_action("start_dragging", [this](GtkWindow* w) {
        gtk_window_begin_move_drag(w, static_cast<gint>(m_last_press.button), m_last_press.x_root, m_last_press.y_root, m_last_press.time);
    });
    // Like window_action, but the reply carries what the query returns, or null when there is no
    // window.
    auto window_query = [&add](const std::string& command, std::function<Json(GtkWindow*)> query) {
        add("plugin:window|" + command, [query](Shell& shell, const Json&, const PermissionScope&, ReplyPtr reply) {
            auto* target = shell.window("main");
            reply->resolve(target ? query(target) : Json(nullptr));
        });
    };
    window_query("is_maximized", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_maximized(w))); });
    window_query("is_decorated", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_decorated(w))); });
    window_query("is_resizable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_resizable(w))); });
    window_query("is_visible", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))); });
    window_query("is_focused", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_active(w))); });
    window_query("is_minimized", [](GtkWindow* w) {
        // A window that is not realized has no GDK window and counts as not minimized.
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
        return Json(gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED));
    });
    window_query("title", [](GtkWindow* w) { return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""); });
    window_query("inner_size", [](GtkWindow* w) {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return Json { { "width", width }, { "height", height } };
    });
    window_query("scale_factor", [](GtkWindow* w) { return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
    // Gives an empty state for an unrealized window, so the queries below report false for it.
    auto window_state = [](GtkWindow* w) {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
        return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
    };
    window_query("is_fullscreen", [window_state](GtkWindow* w) { return Json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
    window_query("is_always_on_top", [window_state](GtkWindow* w) { return Json((window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
    window_query("is_closable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_deletable(w))); });
    window_query("is_enabled", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(w)))); });
    // GTK has no separate setting for this, so the answer follows the resizable flag.
    window_query("is_maximizable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_resizable(w))); });
    window_query("is_minimizable", [](GtkWindow*) { return Json(true); });
    window_query("get_all_windows", [](GtkWindow*) { return Json::array({ "main" }); });
    // Positions and sizes in physical pixels, as the page's window API counts them.
    window_query("inner_position", [](GtkWindow* w) {
        int x = 0, y = 0;
        if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(w)))
            gdk_window_get_origin(gdk_window, &x, &y);
        // GTK counts in logical pixels: x = 100 on a display with scale 2 is reported as 200. The
        // queries for outer position, outer size and cursor convert in the same way.
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Json { { "x", x * scale }, { "y", y * scale } };
    });
    window_query("outer_position", [](GtkWindow* w) {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Json { { "x", x * scale }, { "y", y * scale } };
    });
    window_query("outer_size", [](GtkWindow* w) {
        // The frame extents include the title bar and borders drawn by the window manager. An
        // unrealized window reports zeros.
        GdkRectangle frame { 0, 0, 0, 0 };
        if (auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(w)))
            gdk_window_get_frame_extents(gdk_window, &frame);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Json { { "width", frame.width * scale }, { "height", frame.height * scale } };
    });
    window_query("theme", [](GtkWindow*) {
        gboolean dark = FALSE;
        if (auto* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    });
    auto monitor_json = [](GdkMonitor* monitor) -> Json {
        // GDK gives a null monitor when there is none to name, for instance no primary one; the
        // page then receives null.
        if (!monitor)
            return nullptr;
        GdkRectangle geometry, work_area;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work_area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        // Position and size are both multiplied by this monitor's own scale, so monitors with
        // different scales are each converted by their own factor.
        auto rectangle = [scale](const GdkRectangle& r) {
            return Json { { "position", { { "x", r.x * scale }, { "y", r.y * scale } } }, { "size", { { "width", r.width * scale }, { "height", r.height * scale } } } };
        };
        auto whole = rectangle(geometry);
        return Json { { "name", model ? Json(model) : Json(nullptr) }, { "size", whole["size"] }, { "position", whole["position"] },
            { "workArea", rectangle(work_area) }, { "scaleFactor", scale } };
    };
    window_query("current_monitor", [monitor_json](GtkWindow* w) {
        auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
        return gdk_window ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window)) : Json(nullptr);
    });
    window_query("primary_monitor", [monitor_json](GtkWindow*) { return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())); });
    window_query("available_monitors", [monitor_json](GtkWindow*) {
        Json monitors = Json::array();
        auto* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return monitors;
    });
    window_query("cursor_position", [](GtkWindow* w) {
        int x = 0, y = 0;
        if (auto* seat = gdk_display_get_default_seat(gdk_display_get_default()))
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Json { { "x", x * scale }, { "y", y * scale } };
    });
    add("plugin:window|monitor_from_point", [monitor_json](Shell&, const Json& args, const PermissionScope&, ReplyPtr reply) {
        // A missing or non-numeric coordinate counts as 0.
        int x = args.is_object() && args.contains("x") && args["x"].is_number() ? args["x"].get<int>() : 0;
        int y = args.is_object() && args.contains("y") && args["y"].is_number() ? args["y"].get<int>() : 0;
        reply->resolve(monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y)));
    });
    // These commands are granted by the default set, so the page can call them. An explicit
    // rejection tells it that the query does not exist here, where a missing handler would answer
    // "not available yet".
    auto mobile_only = [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->reject("this query is not supported on this platform"); };
    add("plugin:window|activity_name", mobile_only);
    add("plugin:window|scene_identifier", mobile_only);

    add("plugin:webview|get_all_webviews", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) {
        reply->resolve(Json::array({ Json { { "label", "main" }, { "windowLabel", "main" } } }));
    });
    add("plugin:webview|webview_position", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(Json { { "x", 0 }, { "y", 0 } }); });
    add("plugin:webview|webview_size", [this](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) {
        // Before the view exists the size is reported as zero with scale 1.
        int scale = m_view ? gtk_widget_get_scale_factor(GTK_WIDGET(m_view)) : 1;
        int width = m_view ? gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) : 0;
        int height = m_view ? gtk_widget_get_allocated_height(GTK_WIDGET(m_view)) : 0;
        reply->resolve(Json { { "width", width * scale }, { "height", height * scale } });
    });
    add("plugin:webview|internal_toggle_devtools", [this](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) {
        // Only a window configured with developer tools has an inspector to show.
        if (m_view && m_config.window.devtools) {
            auto* inspector = webkit_web_view_get_inspector(m_view);
            // The inspector has a view of its own only while it is open, which makes this the test
            // for toggling it.
            if (webkit_web_inspector_get_web_view(inspector))
                webkit_web_inspector_close(inspector);
            else
                webkit_web_inspector_show(inspector);
        }
        reply->resolve(nullptr);
    });
    add("plugin:app|bundle_type", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(nullptr); });
    add("plugin:app|supports_multiple_windows", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(false); });
    add("plugin:app|register_listener", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(nullptr); });
    add("plugin:app|remove_listener", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(nullptr); });

    // Page-side emit: the event goes out to every listener, the page included.
    auto emit_handler = [](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
        // Calling contains on something other than an object gives false, so arguments of the
        // wrong shape end in this rejection as well.
        if (!args.contains("event") || !args["event"].is_string()) {
            reply->reject("invalid args `event` for command `emit`: missing event name");
            return;
        }
        shell.emit(args["event"].get<std::string>(), args.contains("payload") ? args["payload"] : Json(nullptr));
        reply->resolve(nullptr);
    };
    add("plugin:event|emit", emit_handler);
    // Shares the handler of "emit", and a target in the arguments is not read: there is one
    // window, so the event goes to the same page either way.
    add("plugin:event|emit_to", emit_handler);
    // There is nothing to register on this side, because deliver_event sends every event to the
    // page.
    auto no_op = [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(nullptr); };
    add("plugin:event|listen", no_op);
    add("plugin:event|unlisten", no_op);
    add("plugin:app|name", [](Shell& shell, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(shell.config().product_name); });
    add("plugin:app|version", [](Shell& shell, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(shell.config().version); });
    add("plugin:app|identifier", [](Shell& shell, const Json&, const PermissionScope&, ReplyPtr reply) { reply->resolve(shell.config().identifier); });
    // Reports the version of the WebKitGTK library in use at run time.
    add("plugin:app|shell_version", [](Shell&, const Json&, const PermissionScope&, ReplyPtr reply) {
        reply->resolve(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
    });
    // Comes before the standard facilities because the order decides wherever they register with
    // try_emplace: the first handler under a key stays.
    if (m_options.automation)
        add_automation_dialog_facility(m_hooks.facilities);
    add_standard_facilities(m_hooks.facilities);
}

int WebKitShell::run()
{
    // Facilities and media server come before the window, as the page's bootstrap script and
    // policies already contain the media server's address. A server that fails to start costs only
    // local playback, so the shell goes on with a warning.
    register_builtin_facilities();
    if (m_config.serve_local_media)
        m_media = MediaServer::start(m_config.asset_scope, origin());
    if (m_config.serve_local_media && !m_media)
        log::warn(log_target, "[vorlaneai] the local media server could not start; media elements cannot play local files");
    create_context();
    create_window();

    // The page is already loading: its web process boots while the setup
    // step runs. No call of the page is handled before the loop runs, so
    // the setup step still comes before the first command.
    if (m_hooks.setup) {
        // The hook runs when context, view and window exist, so it may use the window and emit
        // events; those wait in the queue until the page is ready.
        auto outcome = m_hooks.setup(*this);
        if (outcome.is_error()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", outcome.error().message.c_str());
            // The page is already loading at this point, so the process ends at once instead of
            // unwinding.
            std::abort();
        }
    }
    gtk_main();
    return 0;
}

}

// Returns an error only when no display can be opened; otherwise it returns after the window has
// closed. The backend must be chosen before GTK is initialised, because the display is opened
// there.
Result<int> try_run_shell(ShellConfig config, ShellHooks hooks, RunOptions options)
{
    // Native preview surfaces are X11 child windows of the main window, so the
    // window runs on X11 (XWayland under a Wayland session).
    gdk_set_allowed_backends("x11");
    // The checking form reports failure to the caller, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr))
        return Error("failed to open a display");
    auto* shell = new WebKitShell(std::move(config), std::move(hooks), options);
    // The shell lives until the process ends; worker threads may still post to it.
    return shell->run();
}

// Turns the result into an exit code: 1 with a message on stderr when the shell could not start,
// otherwise the value from run.
int run_shell(ShellConfig config, ShellHooks hooks, RunOptions options)
{
    auto outcome = try_run_shell(std::move(config), std::move(hooks), options);
    if (outcome.is_error()) {
        std::fprintf(stderr, "error while running application: %s\n", outcome.error().message.c_str());
        return 1;
    }
    return outcome.value();
}

}
