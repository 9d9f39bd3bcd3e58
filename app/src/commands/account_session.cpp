#include "account_session.h"

#include <base/log.h>
#include <commands/local_config.h>

namespace vorlane {

void remember_signed_in_account(AppState& state, const account::LoginResponse& reply)
{
    if (!reply.success || !reply.token || reply.token->empty())
        return;
    CurrentAccount account;
    account.token = *reply.token;
    if (reply.user) {
        account.id = reply.user->id.value_or("");
        account.username = reply.user->username;
        account.email = reply.user->email;
        account.role = reply.user->role;
    }
    state.set_current_account(std::move(account));
}

static std::string text_at(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

std::optional<CurrentAccount> account_from_local_config(const Json& config)
{
    if (!config.is_object())
        return std::nullopt;
    auto auth = config.find("auth");
    if (auth == config.end() || !auth->is_object())
        return std::nullopt;
    auto logged_in = auth->find("isLoggedIn");
    if (logged_in == auth->end() || !logged_in->is_boolean() || !logged_in->get<bool>())
        return std::nullopt;
    CurrentAccount account;
    account.token = text_at(*auth, "token");
    if (account.token.empty())
        return std::nullopt;
    auto user = config.find("user");
    if (user != config.end() && user->is_object()) {
        account.id = text_at(*user, "id");
        account.username = text_at(*user, "username");
        account.email = text_at(*user, "email");
        auto role = text_at(*user, "role");
        if (!role.empty())
            account.role = role;
    }
    return account;
}

// Reads the page's configuration record, or none when there is none yet (or
// it cannot be read: then nobody is signed in until the page signs in).
static std::optional<Json> stored_configuration(AppHandle& app)
{
    auto config = read_local_config(app);
    if (config.is_error()) {
        log::warn("vorlaneai::commands::auth", "[auth] The stored session could not be read: {}", config.error().message);
        return std::nullopt;
    }
    return config.release_value();
}

void restore_current_account(AppHandle& app)
{
    if (!app.state || app.state->current_account())
        return;
    auto config = stored_configuration(app);
    if (!config)
        return;
    if (auto account = account_from_local_config(*config))
        app.state->set_current_account(std::move(*account));
}

}

namespace vorlane {

void follow_saved_session(AppState& state, std::string_view config_text)
{
    auto config = Json::parse(config_text, nullptr, false);
    if (config.is_discarded())
        return;
    auto account = account_from_local_config(config);
    if (!account) {
        state.set_current_account(std::nullopt);
        return;
    }
    auto current = state.current_account();
    if (!current || current->token != account->token)
        state.set_current_account(std::move(*account));
}

}
