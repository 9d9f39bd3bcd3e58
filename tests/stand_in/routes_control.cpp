#include "maker_server.h"

// Control endpoints for tests in another process:
//   GET    /__stand_in/requests  the request log as a JSON array
//   DELETE /__stand_in/requests  clears the log
//   POST   /__stand_in/faults    adds a fault (a JSON object, see Fault)
//   DELETE /__stand_in/faults    removes every fault
//   POST   /__stand_in/users     adds a user {username, email, password, role}

namespace vorlane::stand_in {

void add_control_routes(MakerServer& server)
{
    server.control_route("GET", "/__stand_in/requests", [&server](const httplib::Request&, httplib::Response& response) {
        Json list = Json::array();
        for (auto& request : server.requests())
            list.push_back(request.to_json());
        reply_json(response, 200, list);
    });
    server.control_route("DELETE", "/__stand_in/requests", [&server](const httplib::Request&, httplib::Response& response) {
        server.clear_requests();
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("POST", "/__stand_in/faults", [&server](const httplib::Request& request, httplib::Response& response) {
        try {
            server.add_fault(Fault::from_json(Json::parse(request.body)));
            reply_json(response, 200, Json { { "success", true } });
        } catch (const std::exception& error) {
            reply_json(response, 400, Json { { "success", false }, { "message", error.what() } });
        }
    });
    server.control_route("DELETE", "/__stand_in/faults", [&server](const httplib::Request&, httplib::Response& response) {
        server.clear_faults();
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("POST", "/__stand_in/users", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body) {
            reply_json(response, 400, Json { { "success", false }, { "message", "expected a JSON object" } });
            return;
        }
        auto role = text_member(*body, "role");
        auto created = server.users().create(text_member(*body, "username"), text_member(*body, "email"),
            text_member(*body, "password"), role.empty() ? "user" : role);
        if (created.is_error()) {
            reply_json(response, 409, Json { { "success", false }, { "message", created.error().message } });
            return;
        }
        reply_json(response, 200, Json { { "success", true }, { "user", created.value().to_json() } });
    });
}

}
