#include <commands/account_client.h>
#include <commands/admin.h>
#include <gtest/gtest.h>
#include <support/test_env.h>
#include <time.h>

using namespace vorlane;
using namespace vorlane::account;

TEST(AccountRecords, LoginResponseReadingAndWriting)
{
    struct Case {
        const char* body;
        const char* written; // null when the reply is unreadable
        const char* fault = ""; // part of the fault description
    } cases[] = {
        { R"({"success": true, "message": "ok"})", R"({"success":true,"message":"ok","user":null,"token":null})" },
        { R"({"token":null,"user":null,"message":"m","success":false})", R"({"success":false,"message":"m","user":null,"token":null})" },
        { R"({"success":true,"message":"ok","token":"t","user":{"username":"u","email":"e","created_at":5}})",
            R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":5,"role":"user"},"token":"t"})" },
        { R"({"success":true,"message":"ok","user":{"role":"admin","invite_code":"X","created_at":-9223372036854775808,"email":"e","username":"u","_id":"i"}})",
            R"({"success":true,"message":"ok","user":{"_id":"i","username":"u","email":"e","created_at":-9223372036854775808,"role":"admin"},"token":null})" },
        { R"({"success":true,"message":"ok","user":{"_id":null,"username":"u","email":"e","created_at":9223372036854775807}})",
            R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":9223372036854775807,"role":"user"},"token":null})" },
        // Unknown members, even repeated ones, are skipped.
        { R"({"success":true,"message":"ok","extra":1,"extra":2})", R"({"success":true,"message":"ok","user":null,"token":null})" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":1.5}})", nullptr, "floating point" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":"5"}})", nullptr, "string \"5\"" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":null}})", nullptr, "null" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":9223372036854775808}})", nullptr, "i64" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e"}})", nullptr, "missing field `created_at`" },
        { R"({"success":true,"message":"ok","user":{"username":"u","email":"e","created_at":1,"role":null}})", nullptr, "null" },
        { R"({"success":true,"message":"ok","user":{"username":"u","username":"v","email":"e","created_at":1}})", nullptr, "duplicate field `username`" },
        { R"({"success":true,"success":true,"message":"ok"})", nullptr, "duplicate field `success`" },
        { R"({"success":true})", nullptr, "missing field `message`" },
        { R"({"success":"true","message":"ok"})", nullptr, "expected a boolean" },
        { R"({"success":true,"message":"ok","token":5})", nullptr, "expected a string" },
        { R"({"success":true,"message":null})", nullptr, "null" },
        { R"([true,"ok"])", nullptr, "sequence" },
        { R"(<html>oops</html>)", nullptr, "parse error" },
        { R"({"success":true,"message":"ok"} x)", nullptr, "parse error" },
    };
    for (auto& c : cases) {
        auto read = read_login_response(c.body);
        if (c.written) {
            ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message;
            EXPECT_EQ(read.value().to_json().dump(), c.written) << c.body;
        } else {
            ASSERT_TRUE(read.is_error()) << c.body;
            EXPECT_NE(read.error().message.find(c.fault), std::string::npos) << c.body << ": " << read.error().message;
        }
    }

    EXPECT_EQ(read_basic_response(R"({"message":"m","success":false,"x":[]})").value().to_json().dump(), R"({"success":false,"message":"m"})");
    EXPECT_TRUE(read_basic_response("").is_error());
}

TEST(AccountClient, AddressesStatusAndPreview)
{
    EXPECT_EQ(account_api_url("http://h:1", "voices/system"), "http://h:1/api/voices/system");
    EXPECT_EQ(account_api_url("http://h:1/api///", "voices/system"), "http://h:1/api/voices/system");
    EXPECT_EQ(account_api_url("http://h:1/API", "voices/system"), "http://h:1/API/api/voices/system");
    EXPECT_EQ(account_api_url("", "voices/system"), "/api/voices/system");

    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(412), "412 Precondition Failed");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");

    std::string chinese;
    for (int i = 0; i < 400; ++i)
        chinese += "字";
    EXPECT_EQ(preview(chinese, 300).size(), 300u * 3);
    EXPECT_EQ(preview("short", 300), "short");
    EXPECT_EQ(trim_space("\u3000 a b\t\u00a0"), "a b");
}

TEST(AccountClient, LocalTimestamps)
{
    struct Case {
        const char* zone;
        int64_t seconds;
        const char* text;
    } cases[] = {
        { "Asia/Shanghai", 0, "1970-01-01 08:00:00" },
        { "UTC", 1709647629, "2024-03-05 14:07:09" },
        // Standard and daylight time of the same zone.
        { "Europe/Berlin", 1704067200, "2024-01-01 01:00:00" },
        { "Europe/Berlin", 1719792000, "2024-07-01 02:00:00" },
        { "UTC", 253402300800, "+10000-01-01 00:00:00" },
        { "UTC", -62198755200, "-0001-01-01 00:00:00" },
        { "UTC", 9223372036854775807, "-" },
        { "UTC", -9223372036854775807 - 1, "-" },
    };
    for (auto& c : cases) {
        vorlane::testing::ScopedEnv zone("TZ", std::string(c.zone));
        tzset();
        EXPECT_EQ(format_local_timestamp(c.seconds), c.text) << c.zone << " " << c.seconds;
    }
    tzset();
}
