/*
 * Shows native GTK choosers and message boxes for the dialog commands. Each handler builds its
 * dialog, shows it and returns at once; the reply travels in a heap object handed to the
 * "response" signal and is settled there. The response handler frees that object and the dialog,
 * so it must run once for each dialog. Paths picked in a chooser are admitted to the shell's file
 * scope before the page learns of them.
 */
#include "facility_support.h"

#include <base/log.h>
#include <gtk/gtk.h>

namespace vorlane::shell::facility {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers treat empty
// as not set.
std::string option_text(const Json& options, const char* key)
{
    return options.is_object() && options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string();
}

bool option_bool(const Json& options, const char* key)
{
    return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

// The result refers to args or to a static object and must not be used after args is gone. Without
// a nested "options" object the arguments themselves serve as the options.
const Json& options_of(const Json& args)
{
    static const Json empty = Json::object();
    if (args.is_object() && args.contains("options") && args["options"].is_object())
        return args["options"];
    return args.is_object() ? args : empty;
}

void add_filters(GtkFileChooser* chooser, const Json& options)
{
    if (!options.contains("filters") || !options["filters"].is_array())
        return;
    for (auto& filter_entry : options["filters"]) {
        if (!filter_entry.is_object() || !filter_entry.contains("extensions") || !filter_entry["extensions"].is_array())
            continue;
        // The new filter starts with a floating reference that the chooser takes over when the
        // filter is added, so it is not released here.
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, option_text(filter_entry, "name").c_str());
        for (auto& extension : filter_entry["extensions"]) {
            if (!extension.is_string())
                continue;
            auto text = extension.get<std::string>();
            // Handled apart because "*.*" would hide names without a dot.
            if (text == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Patterns are case-sensitive; admit both spellings.
            std::string lower, upper;
            // The ASCII functions ignore the locale and leave the bytes of UTF-8 characters alone.
            // "Png" gives "*.png" and "*.PNG".
            for (char c : text) {
                lower += static_cast<char>(g_ascii_tolower(c));
                upper += static_cast<char>(g_ascii_toupper(c));
            }
            gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
            gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// An existing directory is simply opened. Otherwise the path is split: when saving to
// "/docs/report.txt" with "/docs" present, the chooser opens "/docs" and proposes "report.txt",
// which need not exist yet. When opening, the file is selected only if it exists. The error_code
// overloads make a failed check count as false instead of throwing.
void apply_default_path(GtkFileChooser* chooser, const Json& options, bool saving)
{
    auto default_path = option_text(options, "defaultPath");
    if (default_path.empty())
        return;
    std::filesystem::path path(default_path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (saving && path.has_filename())
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    else if (std::filesystem::exists(path, error))
        gtk_file_chooser_set_filename(chooser, path.c_str());
}

// State carried from show_chooser to the response handler. The shell is not owned and must outlive
// the open dialog.
struct ChooserRequest {
    Shell* shell;
    ReplyPtr reply;
    bool saving;
    bool directory;
    bool multiple;
    ScopeDepth depth;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Takes back ownership of the request, so it is freed on return.
    std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
    // Stays null when the user cancels or closes the chooser.
    Json picked = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings: each name is freed in the loop, the list
        // nodes after it.
        auto* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        for (auto* item = files; item; item = item->next) {
            std::filesystem::path path(static_cast<char*>(item->data));
            admit_chosen_path(*request->shell, path, request->directory, request->depth);
            list.push_back(path.string());
            g_free(item->data);
        }
        g_slist_free(files);
        // With multiple set the page gets an array even for a single pick; otherwise it gets a
        // plain string.
        if (request->multiple && !request->saving)
            picked = list;
        else if (!list.empty())
            picked = list.front();
    }
    request->reply->resolve(std::move(picked));
    // A native chooser is not a widget, so dropping the reference from its creation is what
    // releases it.
    g_object_unref(dialog);
}

void show_chooser(Shell& shell, const Json& args, ReplyPtr reply, bool saving)
{
    auto* window = shell.window("main");
    if (!window)
        return reply->reject("the dialog needs the application window");
    auto& options = options_of(args);
    // Folder and multiple selection are ignored when saving.
    bool directory = !saving && option_bool(options, "directory");
    bool multiple = !saving && option_bool(options, "multiple");
    auto title = option_text(options, "title");
    auto action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Picks are read back as file names, so entries without a local path are kept out.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (saving)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    apply_default_path(chooser, options, saving);
    auto* request = new ChooserRequest { &shell, std::move(reply), saving, directory, multiple,
        option_bool(options, "recursive") ? ScopeDepth::EverythingBelow : ScopeDepth::Entry };
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// An unknown or empty kind is shown as information.
GtkMessageType message_type(const std::string& kind)
{
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

void show_message(Shell& shell, const Json& args, ReplyPtr reply)
{
    auto* window = shell.window("main");
    if (!window)
        return reply->reject("the dialog needs the application window");
    auto message = args.is_object() ? option_text(args, "message") : std::string();
    auto& options = options_of(args);
    // A non-empty value at the top level wins over the same key in the options; this holds for the
    // kind and both labels too.
    auto title = option_text(args, "title").empty() ? option_text(options, "title") : option_text(args, "title");
    auto kind = option_text(args, "kind").empty() ? option_text(options, "kind") : option_text(args, "kind");
    auto ok_label = option_text(args, "okLabel").empty() ? option_text(options, "okLabel") : option_text(args, "okLabel");
    auto cancel_label = option_text(args, "cancelLabel").empty() ? option_text(options, "cancelLabel") : option_text(args, "cancelLabel");

    // The text is passed through "%s" because a message such as "50% done" would otherwise be read
    // as a format string.
    auto* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), message_type(kind), GTK_BUTTONS_NONE, "%s",
        message.c_str());
    if (!title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The cancel button exists only when a label was given for it.
    if (!cancel_label.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "OK" : ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The signal carries a plain pointer, so the shared reply is held by a heap copy until the
    // handler takes it back. Any response other than OK, closing the window included, resolves to
    // false.
    auto* held = new ReplyPtr(std::move(reply));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
        (*reply)->resolve(response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }), held);
    gtk_widget_show(dialog);
}

}

void add_dialog_facility(std::map<std::string, FacilityHandler>& facilities)
{
    facilities.try_emplace("plugin:dialog|open", [](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
        show_chooser(shell, args, std::move(reply), false);
    });
    facilities.try_emplace("plugin:dialog|save", [](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
        show_chooser(shell, args, std::move(reply), true);
    });
    facilities.try_emplace("plugin:dialog|message", [](Shell& shell, const Json& args, const PermissionScope&, ReplyPtr reply) {
        show_message(shell, args, std::move(reply));
    });
}

}
