#include "account_session.h"

#include <base/log.h>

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

// Reads the page's configuration record, or none when there is none yet.
// The protected local configuration is read by its own module; until that
// reader is part of the build, no session is restored.
static std::optional<Json> stored_configuration(AppHandle&)
{
    return std::nullopt;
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
