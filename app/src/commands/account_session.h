#pragma once

// The account the back end acts for (AppState::current_account): set by the
// sign-in replies of this process, restored at start from the session that the
// page keeps in the protected local configuration.

#include "account_client.h"

#include <commands/command.h>
#include <optional>
#include <string_view>
#include <state/app_state.h>

namespace vorlane {

// Takes over the account of a sign-in reply that succeeded and carries a
// token; any other reply leaves the current account as it was.
void remember_signed_in_account(AppState& state, const account::LoginResponse& reply);

// The session of the page's configuration record: `auth.isLoggedIn` true,
// a non-empty `auth.token`, and the `user` record (`id`, `username`, `email`,
// `role`). None when the record holds no session.
std::optional<CurrentAccount> account_from_local_config(const Json& config);

// At start: makes the stored session the current account, unless a sign-in of
// this process already set one. Reading failures leave nobody signed in.
void restore_current_account(AppHandle& app);

// After the page saved its configuration record: a record without a session
// signs the account out (dropping an administrator role); one with another
// session than the current account makes it current. Text that is not JSON
// changes nothing.
void follow_saved_session(AppState& state, std::string_view config_text);

}
