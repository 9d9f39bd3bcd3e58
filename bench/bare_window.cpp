// The reference of the window benchmark: a bare WebKitGTK window with the same
// web context settings as the application (data folders, sandbox, secure
// custom scheme, rendering policy, automation), serving a page folder from
// disk, without any application around it. It answers the page's messages
// as the program does: the message is parsed as JSON, `greet` answers the
// same greeting for the name given, `read_file_as_base64` reads the file named
// and answers its Base64 text, in the same reply envelope.
//
//   bare-window [--automation] --page=<folder of index.html>

#include <cstring>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <string>
#include <webkit2/webkit2.h>

namespace {

// Set from the command line before the main loop starts; request paths begin with a slash and are
// appended to it directly.
std::string page_folder;
// Global because the automation callback, connected before the view exists, has to return it
// later.
WebKitWebView* view = nullptr;

const char* mime_of(const std::string& path)
{
    // The length is compared first, as the subtraction would wrap for a path shorter than the
    // suffix.
    auto ends = [&](const char* suffix) { return path.size() >= std::strlen(suffix) && path.compare(path.size() - std::strlen(suffix), std::string::npos, suffix) == 0; };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".png"))
        return "image/png";
    if (ends(".woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    auto file = page_folder + path;
    // Whatever the reason for the failed read, the page sees "not found".
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        auto* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes over the contents and releases them with g_free, so they are not freed
    // here.
    auto* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, mime_of(path));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A file that cannot be read gives the same empty string as an empty file.
std::string read_as_base64(const std::string& path)
{
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return {};
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(contents), length);
    g_free(contents);
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// Replies to one page message. Any command other than read_file_as_base64, including none at all,
// gets the greeting.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer)
{
    char* text = jsc_value_to_string(message);
    // With exceptions turned off, bad JSON yields a discarded value that is not an object, so it
    // ends up as a greeting with an empty name.
    auto request = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    auto command = request.is_object() ? request.value("cmd", "") : "";
    static const nlohmann::json none = nlohmann::json::object();
    // value() below works only on an object, so missing or ill-typed args fall back to the empty
    // one. That one is static, which lets both cases bind by reference without a copy.
    const auto& args = request.is_object() && request.contains("args") && request["args"].is_object() ? request["args"] : none;
    std::string answer;
    if (command == "read_file_as_base64") {
        // Base64 text needs no escaping: the envelope is written around it.
        auto text = read_as_base64(args.value("filePath", ""));
        // The envelope adds 22 characters, so 32 spare ones let the answer be built in a single
        // allocation.
        answer.reserve(text.size() + 32);
        answer += R"({"ok":true,"value":")";
        answer += text;
        answer += R"("})";
    } else {
        // The name comes from the page and may hold quotes, so dump() does the escaping here.
        answer = nlohmann::json { { "ok", true }, { "value", "Hello, " + args.value("name", "") + "! Frontend and backend are connected." } }.dump();
    }
    // The reply is a JavaScript string holding JSON, which the page has to parse itself.
    auto* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

}

int main(int argc, char** argv)
{
    bool automation = false;
    // Unknown arguments are ignored, and the last --page wins. Its value starts after the 7
    // characters of the prefix.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
        else if (std::strncmp(argv[i], "--page=", 7) == 0)
            page_folder = argv[i] + 7;
    }
    if (page_folder.empty() || !gtk_init_check(nullptr, nullptr))
        return 2;

    auto base = std::string(g_get_user_data_dir()) + "/bare-window";
    auto data = base + "/data", cache = base + "/cache";
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The sandbox stays on unless the variable is exactly "0". This is decided before the view
    // exists, since its web process starts with the context's settings.
    const char* sandbox = g_getenv("VORLANE_WEB_SANDBOX");
    if (!(sandbox && std::strcmp(sandbox, "0") == 0))
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    auto* security = webkit_web_context_get_security_manager(context);
    // Marks the custom scheme as secure, so pages served through it can use features that browsers
    // keep for secure origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
            auto* info = webkit_application_info_new();
            webkit_application_info_set_name(info, "bare-window");
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            // The lambda reads view when the session asks for one, not when it is connected, so
            // the assignment further down is in time.
            g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return view; }), nullptr);
        }), nullptr);
    }

    auto* content = webkit_user_content_manager_new();
    // Limits the injected script to the application's own pages; the list must end with a null
    // pointer.
    const char* allow[] = { "app://localhost/*", nullptr };
    auto* script = webkit_user_script_new(
        "window.__VORLANE_SHELL__={info:{invokeKey:''},post:function(m){return window.webkit.messageHandlers.vorlane.postMessage(m);}};",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The name here, the signal detail below and messageHandlers.vorlane in the script must match,
    // or messages never reach on_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vorlane", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vorlane", G_CALLBACK(on_message), nullptr);

    auto* settings = webkit_settings_new();
    const char* software = g_getenv("VORLANE_SOFTWARE_RENDERING");
    if (software && std::strcmp(software, "1") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context, content manager and automation flag can only be given at construction, hence
    // g_object_new with properties instead of setters.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_maximize(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Closing the window ends gtk_main, and with it the program.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    // The scheme handler registered above serves this address, so the load must come after that
    // registration.
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_main();
    return 0;
}
