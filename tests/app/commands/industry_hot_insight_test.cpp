// Hot-video research through vorlane-invoke: the search command with stand-in
// extractors (address check, bounds, keyword, argument list, the choice
// between the two extractors, time-outs), the strict record reader, the
// article fetch against loopback pages, and the sample and task tables read
// back with sqlite3.

#include "library_test_support.h"

#include <chrono>
#include <commands/industry_hot_insight/article.h>
#include <commands/industry_hot_insight/records.h>
#include <commands/industry_hot_insight/search.h>
#include <commands/industry_hot_insight/storage.h>
#include <csignal>
#include <fstream>
#include <support/eventually.h>
#include <support/http_stand_in.h>
#include <thread>

namespace vorlane::testing {
namespace {

using namespace std::chrono_literals;
using namespace hot_insight;

const fs::path fixture_resources = fs::path(VORLANE_SOURCE_DIR) / "tests" / "fixtures" / "hot_search";

Json video(const std::string& id)
{
    return Json { { "id", id }, { "url", "https://www.douyin.com/video/" + id }, { "title", "t" + id }, { "author", "a" },
        { "coverLabel", "c" }, { "likes", 1 }, { "comments", 2 }, { "collects", 3 }, { "topic", "猫" }, { "summary", "s" },
        { "status", "ok" } };
}

// One extractor's stand-in behaviour: what it prints and its exit code.
std::string play(const Json& result, int code = 0, const std::string& before = "", const std::string& after = "")
{
    return Json { { "out", before + (result.is_null() ? std::string() : result.dump()) + after + "\n" }, { "code", code } }.dump();
}

Json found(std::vector<std::string> ids, Json extra = Json::object())
{
    Json result { { "success", true }, { "videos", Json::array() } };
    for (auto& id : ids)
        result["videos"].push_back(video(id));
    for (auto& [key, value] : extra.items())
        result[key] = value;
    return result;
}

class HotSearch : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment(const std::string& node, const std::string& python)
    {
        return { { "VORLANE_RESOURCE_INSTALL_DIR", fixture_resources.string() }, { "VORLANE_TEST_NODE_PLAY", node },
            { "VORLANE_TEST_PYTHON_PLAY", python }, { "VORLANE_TEST_HOT_LOG", log.string() }, { "VORLANE_BROWSER", "/bin/true" } };
    }
    static Json input(const std::string& url = "https://www.douyin.com/search/猫咪", Json extra = Json::object())
    {
        Json value { { "searchUrl", url } };
        for (auto& [key, item] : extra.items())
            value[key] = item;
        return Json { { "input", value } };
    }
    std::vector<nlohmann::ordered_json> runs() { return fs::exists(log) ? read_json_lines(log) : std::vector<nlohmann::ordered_json> {}; }

    ScopedHome home;
    fs::path log = home.root() / "extractor-runs.jsonl";
};

TEST_F(HotSearch, AddressCheckBoundsAndArgumentList)
{
    for (auto url : { " https://www.douyin.com/search/x", "HTTPS://www.douyin.com/search/x", "https://www.douyin.co/x",
             "https://evil.example/douyin.com/x", "https://douyin.com.evil.example/" }) {
        EXPECT_EQ(failure("industry_hot_search_videos", input(url), environment(play(found({ "1" })), "")), "请粘贴 douyin.com 的地址")
            << url;
    }
    EXPECT_TRUE(runs().empty());

    struct Case {
        Json extra;
        std::string limit;
        std::string offset;
    } cases[] = {
        { Json::object(), "15", "0" },
        { { { "limit", 0 } }, "1", "0" },
        { { { "limit", 24 }, { "offset", 1000 } }, "24", "1000" },
        { { { "limit", nullptr }, { "offset", nullptr } }, "15", "0" },
        { { { "limit", 100 } }, "30", "0" },
    };
    for (auto& row : cases) {
        fs::remove(log);
        auto value = reply("industry_hot_search_videos", input("http://douyin.com/user/abc", row.extra), environment(play(found({ "1" })), ""));
        ASSERT_EQ(runs().size(), 1u) << row.extra.dump();
        auto entry = runs()[0];
        auto profile = (home.data_dir() / "douyin-browser-profile").string();
        EXPECT_EQ(entry["argv"], Json({ "--search-url",
                                          "http://douyin.com/user/abc", "--limit", row.limit, "--offset", row.offset, "--browser-profile",
                                          profile, "--headless", "1", "--edge", "/bin/true" }))
            << row.extra.dump();
        EXPECT_EQ(entry["browser"], "/bin/true");
        EXPECT_TRUE(fs::is_directory(profile));
        // No "/search/" in a creator's address: the caller's keyword is reported.
        EXPECT_EQ(value["keyword"], "");
    }
}

TEST(HotSearchRules, KeywordsArgumentsAndDomain)
{
    struct Case {
        std::string url;
        std::string keyword;
        std::string expected;
    } cases[] = {
        { "https://www.douyin.com/search/%E7%BE%8E%E9%A3%9F?type=video", "x", "美食" },
        { "https://www.douyin.com/search/%E7%BE?x", "x", "%E7%BE" },
        { "https://www.douyin.com/search/100%好评", "x", "100%好评" },
        { "https://www.douyin.com/search/%20abc", "x", " abc" },
        { "https://www.douyin.com/search/   ?x", "博主主页", "博主主页" },
        { "https://www.douyin.com/user/abc", "博主主页", "博主主页" },
        { "https://www.douyin.com/search/a+b/search/c", "", "a+b" },
        { "https://www.douyin.com/search/x%4", "", "x%4" },
    };
    for (auto& row : cases)
        EXPECT_EQ(extract_search_keyword(row.url, row.keyword), row.expected) << row.url;

    auto arguments = build_search_extractor_args("u", 15, 0, "/p", std::nullopt);
    EXPECT_EQ(arguments, (std::vector<std::string> { "--search-url", "u", "--limit", "15", "--offset", "0", "--browser-profile", "/p",
                             "--headless", "1" }));
    EXPECT_TRUE(is_platform_address("https://www.douyin.com/", "douyin.com"));
    EXPECT_FALSE(is_platform_address("https://www.douyin.com", "douyin.com"));
}

// Each choice rule between the Node.js and the Python result, one row each.
TEST_F(HotSearch, ChoiceBetweenExtractors)
{
    struct Case {
        std::string name;
        std::string node;
        std::string python;
        bool python_runs;
        std::string page_status; // of the reply; empty: the command fails
        std::string found_by;    // sourceMode of the reply
    } cases[] = {
        { "node finds videos", play(found({ "1" }, { { "sourceMode", "node" } })), play(found({ "9" })), false, "ok", "node" },
        { "node empty, python finds", play(found({}, { { "sourceMode", "node" } })), play(found({ "9" }, { { "sourceMode", "py" } })), true,
            "ok", "py" },
        { "node empty, python fails", play(found({}, { { "sourceMode", "node" }, { "pageStatus", "need_login" } })), play(nullptr, 1), true,
            "need_login", "node" },
        { "both empty, python ok", play(found({}, { { "sourceMode", "node" }, { "foundCount", 5 } })),
            play(found({}, { { "sourceMode", "py" }, { "pageStatus", "ok" } })), true, "ok", "py" },
        { "both empty, python saw more", play(found({}, { { "sourceMode", "node" }, { "foundCount", 2 } })),
            play(found({}, { { "sourceMode", "py" }, { "foundCount", 3 }, { "pageStatus", "empty" } })), true, "empty", "py" },
        { "both empty, equal counts", play(found({}, { { "sourceMode", "node" }, { "foundCount", 3 } })),
            play(found({}, { { "sourceMode", "py" }, { "foundCount", 3 }, { "pageStatus", "empty" } })), true, "empty", "node" },
        { "node exit 1 with pageStatus counts", play(found({}, { { "sourceMode", "node" }, { "pageStatus", "need_login" } }), 1),
            play(nullptr, 1), true, "need_login", "node" },
        { "node exit 1 without pageStatus fails", play(found({}, { { "error", "浏览器崩溃" } }), 1),
            play(found({}, { { "sourceMode", "py" } })), true, "empty", "py" },
        { "node prints no JSON, python empty", play(nullptr, 0, "log line only"), play(found({}, { { "sourceMode", "py" } })), true,
            "empty", "py" },
        { "log lines before, spaces after", play(found({ "1" }, { { "sourceMode", "node" } }), 0, "[log] start\n  ", "   \r"),
            play(nullptr, 1), false, "ok", "node" },
    };
    for (auto& row : cases) {
        fs::remove(log);
        auto outcome = call("industry_hot_search_videos", input(), environment(row.node, row.python));
        ASSERT_TRUE(outcome.ok) << row.name << ": " << outcome.error;
        EXPECT_EQ(outcome.value["pageStatus"], row.page_status) << row.name;
        EXPECT_EQ(outcome.value["sourceMode"], row.found_by) << row.name;
        EXPECT_EQ(runs().size(), row.python_runs ? 2u : 1u) << row.name;
        EXPECT_EQ(outcome.value["keyword"], "猫咪");
    }
}

TEST_F(HotSearch, ReplyDefaultsAndFailureTexts)
{
    auto value = reply("industry_hot_search_videos", input(), environment(play(found({ "1", "2" }, { { "debug", { { "x", 1 } } } })), ""));
    std::vector<std::string> keys;
    for (auto& [key, item] : value.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "videos", "total", "sourceMode", "keyword", "pageStatus", "pageStatusText", "needUserAction",
                        "foundCount", "validCount", "missingFields" }));
    EXPECT_EQ(value["total"], 2);
    EXPECT_EQ(value["sourceMode"], "douyin");
    EXPECT_EQ(value["pageStatusText"], "已抓取到视频");
    EXPECT_EQ(value["videos"][0]["authorAvatar"], "");

    // Both fail: the combined text, Node.js first.
    auto text = failure("industry_hot_search_videos", input(),
        environment(play(found({}, { { "error", "节点失败" } }), 1), play(found({}, { { "error", "蟒蛇失败" } }), 2)));
    EXPECT_TRUE(text.starts_with("无弹窗后台抓取失败：Playwright：节点失败；Python：蟒蛇失败。请确认")) << text;
    text = failure("industry_hot_search_videos", input(), environment(play(found({}), 1), play(found({}), 2)));
    EXPECT_NE(text.find("Playwright：抖音 Playwright 解析脚本执行失败；Python：抖音搜索解析脚本执行失败。"), std::string::npos) << text;
    // A JSON line with text after it on the same line, and a record that breaks the rules.
    text = failure("industry_hot_search_videos", input(), environment(play(found({}), 0, "", " trailing"), play(Json { { "videos", Json::array() } })));
    EXPECT_NE(text.find("Playwright：抖音搜索解析 JSON 解析失败: "), std::string::npos) << text;
    EXPECT_NE(text.find("原始输出: {\"success\":true,\"videos\":[]} trailing"), std::string::npos) << text;
    EXPECT_NE(text.find("Python：抖音搜索解析 JSON 解析失败: missing field `success`"), std::string::npos) << text;
    text = failure("industry_hot_search_videos", input(), environment(play(nullptr, 0, "no json here"), play(nullptr, 0, "")));
    EXPECT_NE(text.find("Playwright：抖音搜索解析没有返回 JSON。stdout: no json here stderr: "), std::string::npos) << text;
}

TEST_F(HotSearch, TimeOutStopsTheWholeProcessGroup)
{
    auto environment_ = environment(Json { { "sleep", 30 }, { "child", true } }.dump(), play(found({ "7" })));
    environment_["VORLANE_HOT_SEARCH_TIMEOUT_SECONDS"] = "1";
    auto started = std::chrono::steady_clock::now();
    auto value = reply("industry_hot_search_videos", input(), environment_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(value["videos"][0]["id"], "7");
    auto entries = runs();
    ASSERT_EQ(entries.size(), 2u);
    pid_t child = entries[0]["child"].get<int>();
    // It sleeps for 30 s; a stopped child is gone long before.
    EXPECT_TRUE(vorlane::testing::eventually([&] { return ::kill(child, 0) != 0; }, 20s)) << "the extractor's child outlived the time-out";
}

// The strict reader's rules on the extractor's result line.
TEST(HotSearchRecords, StrictReader)
{
    auto item = video("1");
    auto without = [&](const std::string& key) {
        auto copy = item;
        copy.erase(key);
        return copy;
    };
    auto with_null_avatar = item;
    with_null_avatar["authorAvatar"] = nullptr;
    struct Case {
        std::string line;
        std::string error; // empty: accepted
    } cases[] = {
        { R"({"success":false,"videos":[]})", "" },
        { R"({"videos":[]})", "missing field `success`" },
        { R"({"success":true,"success":false,"videos":[]})", "duplicate field `success`" },
        { R"({"success":true,"videos":null})", "invalid type: null" },
        { R"({"success":true,"videos":[],"total":null,"error":null,"pageStatus":null})", "" },
        { R"({"success":true,"videos":[],"foundCount":-1})", "invalid value: integer `-1`" },
        { R"({"success":true,"videos":[],"foundCount":2.5})", "invalid type: floating point `2.5`" },
        { R"({"success":true,"videos":[],"foundCount":"2"})", "invalid type: string \"2\"" },
        { R"({"success":true,"videos":[],"needUserAction":null})", "invalid type: null" },
        { Json { { "success", true }, { "videos", { without("coverLabel") } } }.dump(), "missing field `coverLabel`" },
        { Json { { "success", true }, { "videos", { without("coverUrl") } } }.dump(), "" },
        { Json { { "success", true }, { "videos", { with_null_avatar } } }.dump(), "invalid type: null" },
    };
    for (auto& row : cases) {
        auto result = parse_script_search_result(row.line + "\n", "");
        if (row.error.empty()) {
            EXPECT_FALSE(result.is_error()) << row.line << ": " << result.error().message;
        } else {
            ASSERT_TRUE(result.is_error()) << row.line;
            EXPECT_NE(result.error().message.find(row.error), std::string::npos) << row.line << ": " << result.error().message;
        }
    }
    // The array form (read by the record itself: the result line must open with "{").
    struct ArrayCase {
        std::string text;
        std::string error;
    } arrays[] = {
        { R"([true,[],null,null,null,null,null,false,0,0,[]])", "" },
        { R"([true,[],null,null,null,null,null,false,0,0,[],1])", "invalid length 12" },
        { R"([true])", "struct ScriptSearchResult with 11 elements" },
        { R"("text")", "expected struct ScriptSearchResult" },
    };
    for (auto& row : arrays) {
        auto result = ScriptSearchResult::read(Json::parse(row.text));
        if (row.error.empty()) {
            EXPECT_FALSE(result.is_error()) << row.text << ": " << result.error().message;
        } else {
            ASSERT_TRUE(result.is_error()) << row.text;
            EXPECT_NE(result.error().message.find(row.error), std::string::npos) << row.text << ": " << result.error().message;
        }
    }
    auto short_item = parse_script_search_result(R"({"success":true,"videos":[["1","u","t","a"]]})", "");
    ASSERT_TRUE(short_item.is_error());
    EXPECT_NE(short_item.error().message.find("struct HotVideoItem with 15 elements"), std::string::npos) << short_item.error().message;
}

// ---------------------------------------------------------------------------
// Article fetch
// ---------------------------------------------------------------------------

class ArticleFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.server().Get(R"(/page/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
            auto name = request.matches[1].str();
            auto found = pages.find(name);
            if (found == pages.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second.second, found->second.first);
        });
        server.server().Get("/teapot", [](const httplib::Request&, httplib::Response& response) { response.status = 599; });
        server.start();
    }
    Json fetch(const std::string& url) { return reply("fetch_webpage_content", { { "input", { { "url", url } } } }); }
    Json article(const std::string& name, const std::string& html, const std::string& type = "text/html; charset=utf-8")
    {
        pages[name] = { type, html };
        auto value = fetch(server.base_url() + "/page/" + name);
        EXPECT_EQ(value["success"], true) << value.dump();
        return value["articles"][0];
    }

    ScopedHome home;
    HttpStandIn server;
    std::map<std::string, std::pair<std::string, std::string>> pages;
};

TEST_F(ArticleFetch, RepliesAndFailures)
{
    EXPECT_EQ(fetch("   "), Json::parse(R"({"success":false,"articles":[],"error":"请输入网页地址"})"));
    for (auto url : { "HTTP://x.example/", "ftp://x.example/", "x.example" })
        EXPECT_EQ(fetch(url)["error"], "请输入有效的 http/https 网页地址") << url;
    EXPECT_EQ(fetch(server.base_url() + "/page/missing")["error"], "网页返回错误状态码: 404 Not Found");
    EXPECT_EQ(fetch(server.base_url() + "/teapot")["error"], "网页返回错误状态码: 599 <unknown status code>");
    auto text = failure("fetch_webpage_content", { { "input", { { "url", "http://127.0.0.1:1/" } } } });
    EXPECT_TRUE(text.starts_with("请求网页失败: ")) << text;

    pages["a"] = { "text/html", "<title> Hi &amp; bye </title>" };
    auto value = fetch("  " + server.base_url() + "/page/a  ");
    auto& item = value["articles"][0];
    EXPECT_EQ(item["url"], server.base_url() + "/page/a");
    EXPECT_EQ(item["title"], "Hi &amp; bye");
    EXPECT_EQ(item["id"], "blog-127-0-0-1-" + std::to_string(server.port()) + "-page-a");
    std::vector<std::string> keys;
    for (auto& [key, unused] : item.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "url", "title", "author", "content", "summary" }));
    auto received = server.requests();
    ASSERT_FALSE(received.empty());
    auto agent = received.back().headers.find("User-Agent");
    ASSERT_NE(agent, received.back().headers.end());
    EXPECT_EQ(agent->second, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0");
}

TEST_F(ArticleFetch, PatternsCharsetsAndSummary)
{
    auto page = article("p", "<html><head><meta name=\"author\" content=\"\"><meta property=\"article:author\" content=\"B\">"
                             "<meta property=\"og:description\" content=\"\"><meta name=\"description\" content=\"D\">"
                             "<script>var a = '<p>';</script><STYLE>p{}</STYLE></head><body><p>甲&amp;lt;乙</p>\n\t<b>丙</b></body></html>");
    EXPECT_EQ(page["title"], "未获取到标题");
    EXPECT_EQ(page["author"], "");
    EXPECT_EQ(page["content"], "甲<乙 丙");
    EXPECT_EQ(page["summary"], "甲<乙 丙");
    EXPECT_EQ(article("q", "<title>   </title><meta content=\"C\" name=\"author\">")["author"], "C");

    // The Content-Type charset, and a byte-order mark over it.
    EXPECT_EQ(article("gbk", "<title>\xc4\xe3\xba\xc3</title>", "text/html; charset=GBK")["title"], "你好");
    EXPECT_EQ(article("bom", "\xef\xbb\xbf<title>\xe5\xa5\xbd</title>", "text/html; charset=GBK")["title"], "好");
    EXPECT_EQ(article("bad", "<title>a\xff" "b</title>", "text/html")["title"], "a\xef\xbf\xbd" "b");

    std::string ascii300(300, 'a'), ascii301(301, 'a');
    EXPECT_EQ(article("s300", ascii300)["summary"], ascii300);
    EXPECT_EQ(article("s301", ascii301)["summary"], std::string(299, 'a') + "...");
    std::string wide;
    for (int i = 0; i < 101; ++i)
        wide += "字";
    auto summary = article("wide", wide)["summary"].get<std::string>();
    EXPECT_EQ(summary, wide.substr(0, 300) + "...");

    // A big script block cannot overflow the matcher's stack.
    std::string big = "<title>T</title><script>" + std::string(4 * 1024 * 1024, '<') + "</script><p>after</p>";
    auto large = article("big", big);
    EXPECT_EQ(large["content"], "T after");
    // Beyond the body cap the fetch fails rather than filling memory.
    pages["huge"] = { "text/html", std::string(10 * 1024 * 1024 + 1, 'x') };
    auto text = failure("fetch_webpage_content", { { "input", { { "url", server.base_url() + "/page/huge" } } } });
    EXPECT_TRUE(text.starts_with("读取网页内容失败: ")) << text;
}

TEST(ArticleRules, AddressKeys)
{
    EXPECT_EQ(article_id_for_url("https://shop.example/a/b?id=7"), "shop-example-a-b-id-7");
    EXPECT_EQ(article_id_for_url("https://shop.example/a/b?id=7/"), "shop-example-a-b-id-7");
    EXPECT_EQ(article_id_for_url("https://shop.example/a?next=http://other"), "shop-example-a-next-http");
    EXPECT_EQ(article_id_for_url("https://例子.公司/文章"), "例子-公司-文章");
}

// ---------------------------------------------------------------------------
// Samples and search tasks
// ---------------------------------------------------------------------------

Json sample(const std::string& id, const std::string& url, Json extra = Json::object())
{
    Json value { { "id", id }, { "url", url } };
    for (auto& [key, item] : extra.items())
        value[key] = item;
    return value;
}

Json samples_input(Json videos, Json extra = Json::object())
{
    Json value { { "platform", " douyin " }, { "insightMode", "" }, { "sourceKey", "咖啡 探店" }, { "keyword", "咖啡" }, { "videos", videos } };
    for (auto& [key, item] : extra.items())
        value[key] = item;
    return Json { { "input", value } };
}

TEST(HotSamples, SaveUpsertAndRollBack)
{
    ScopedHome home;
    // An empty batch does not open the database.
    EXPECT_EQ(reply("save_industry_hot_video_samples", samples_input(Json::array())), Json::parse(R"({"success":true,"savedCount":0})"));
    EXPECT_FALSE(fs::exists(library_db_path(home)));

    auto saved = reply("save_industry_hot_video_samples",
        samples_input({ sample("7301", "/video/7301", { { "likes", 5 }, { "title", "第一" } }), sample("x", "  "), sample("7301", "/video/7301"),
            sample("7302", " /video/7302 ") }));
    EXPECT_EQ(saved["savedCount"], 3);
    auto db = library_db_path(home);
    EXPECT_EQ(run_sql(db, "SELECT id, platform, insightMode, sourceKey, videoUrl, title, likes, analysisJson FROM industry_hot_video_samples ORDER BY id"),
        "sample-video-7301-7301|douyin|industry|咖啡 探店|/video/7301||0|null\n"
        "sample-video-7302--7302|douyin|industry|咖啡 探店| /video/7302 ||0|null\n");
    auto created = run_sql(db, "SELECT createdAt FROM industry_hot_video_samples WHERE videoUrl = '/video/7301'");

    std::this_thread::sleep_for(5ms);
    reply("save_industry_hot_video_samples",
        samples_input({ sample("other", "/video/7301", { { "title", "新" } }) }, { { "analysisJson", { { "b", 1 }, { "a", { 1, 2 } } } } }));
    EXPECT_EQ(run_sql(db, "SELECT id, videoId, title, analysisJson, createdAt = " + created.substr(0, created.size() - 1) +
                              ", updatedAt > createdAt FROM industry_hot_video_samples WHERE videoUrl = '/video/7301'"),
        "sample-video-7301-7301|other|新|{\"b\":1,\"a\":[1,2]}|1|1\n");

    // The third video breaks the table: nothing of the batch stays.
    run_sql(db, "CREATE TRIGGER refuse BEFORE INSERT ON industry_hot_video_samples WHEN NEW.videoUrl = '/bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto text = failure("save_industry_hot_video_samples", samples_input({ sample("a", "/a"), sample("b", "/b"), sample("c", "/bad") }));
    EXPECT_EQ(text, "保存行业爆款视频样本失败: refused");
    EXPECT_EQ(run_sql(db, "SELECT count(*) FROM industry_hot_video_samples"), "2\n");

    // A blank source key falls back to the keyword.
    reply("save_industry_hot_video_samples", samples_input({ sample("9", "/9") }, { { "sourceKey", "  " } }));
    EXPECT_EQ(run_sql(db, "SELECT sourceKey FROM industry_hot_video_samples WHERE videoUrl = '/9'"), "咖啡\n");

    // Bad arguments are refused by the bridge, before anything is stored.
    for (auto bad : { sample("1", "/1", { { "likes", -1 } }), Json { { "id", "1" } }, sample("1", "/1", { { "title", nullptr } }) }) {
        auto outcome = call("save_industry_hot_video_samples", samples_input({ bad }));
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.starts_with("invalid args `input`")) << outcome.error;
    }
}

TEST(HotSamples, DistinctIdsForClashingPairs)
{
    ScopedHome home;
    // Keys that clean to the same id, and ones without any ASCII letter or digit.
    reply("save_industry_hot_video_samples", samples_input({ sample("1", "/a/b"), sample("1", "/a-b"), sample("甲", "乙"), sample("甲", "乙 ") },
                                                 { { "sourceKey", "咖啡" } }));
    auto ids = run_sql(library_db_path(home), "SELECT id FROM industry_hot_video_samples ORDER BY rowid");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(ids.substr(start, end - start));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sample-a-b-1");
    EXPECT_TRUE(lines[1].starts_with("sample-a-b-1-") && lines[1].size() == std::string("sample-a-b-1-").size() + 16) << lines[1];
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(lines[i].size(), 7u + 32u) << lines[i];
    // A later save of the same pair still finds its row.
    reply("save_industry_hot_video_samples", samples_input({ sample("1", "/a-b", { { "title", "again" } }) }, { { "sourceKey", "咖啡" } }));
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT id, title FROM industry_hot_video_samples WHERE videoUrl = '/a-b'"), lines[1] + "|again\n");
}

TEST(HotSamples, ListingLimitsAndFilter)
{
    ScopedHome home;
    Json videos = Json::array();
    for (int i = 0; i < 210; ++i)
        videos.push_back(sample(std::to_string(i), "/v/" + std::to_string(i), { { "title", i == 7 ? "Latte 100%" : "t" }, { "likes", i } }));
    reply("save_industry_hot_video_samples", samples_input(videos));
    auto list = [](Json input) { return reply("list_industry_hot_video_samples", { { "input", input } }); };
    EXPECT_EQ(list({ { "limit", 0 } })["total"], 1);
    EXPECT_EQ(list({ { "limit", 1000 } })["total"], 200);
    EXPECT_EQ(list({ { "limit", nullptr } })["total"], 80);
    EXPECT_EQ(list({ { "keyword", "   " }, { "limit", 5 } })["total"], 5);
    auto one = list({ { "keyword", " latte " } });
    ASSERT_EQ(one["total"], 1);
    auto& record = one["records"][0];
    EXPECT_EQ(record.size(), 23u);
    EXPECT_EQ(record["likes"], 7);
    EXPECT_FALSE(record.contains("comments"));
    EXPECT_EQ(list({ { "keyword", "咖啡" } })["total"], 80);

    // A row whose text column holds bytes cannot be read as its type.
    run_sql(library_db_path(home), "INSERT INTO industry_hot_video_samples (id, sourceKey, videoUrl, authorAvatar, updatedAt) "
                                   "VALUES ('n', 'k', 'u', X'41', 99999999999999)");
    auto text = failure("list_industry_hot_video_samples", { { "input", Json::object() } });
    EXPECT_TRUE(text.starts_with("解析历史记录失败: ")) << text;
}

TEST(HotTasks, SaveListGetAndOldRows)
{
    ScopedHome home;
    auto save = [](const std::string& key, Json extra = Json::object()) {
        Json input { { "platform", "" }, { "insightMode", "creator" }, { "sourceKey", key }, { "sourceUrl", " u " }, { "keyword", "k" },
            { "videosJson", "[1,[2,3]]" } };
        for (auto& [name, item] : extra.items())
            input[name] = item;
        return reply("save_industry_hot_search_task", { { "input", input } });
    };
    EXPECT_EQ(save("咖啡 探店")["id"], "task-咖啡-探店");
    EXPECT_EQ(save("咖啡-探店", { { "videosJson", "not json" }, { "analysesJson", " [ {} ] " } })["id"], "task-咖啡-探店");
    EXPECT_EQ(save("Coffee & Tea!")["id"], "task-Coffee---Tea");
    EXPECT_EQ(save("  ", { { "keyword", "!!" } })["id"], "task-");

    auto tasks = reply("list_industry_hot_search_tasks", Json::object());
    EXPECT_EQ(tasks["total"], 3);
    for (auto& task : tasks["tasks"])
        if (task["id"] == "task-咖啡-探店") {
            EXPECT_EQ(task["sourceKey"], "咖啡-探店");
            EXPECT_EQ(task["videosCount"], 0);
            EXPECT_EQ(task["analysesCount"], 1);
            EXPECT_EQ(task["platform"], "douyin");
        }
    auto detail = reply("get_industry_hot_search_task", { { "taskId", "task-Coffee---Tea" } });
    EXPECT_EQ(detail["success"], true);
    EXPECT_EQ(detail["sourceUrl"], " u ");
    EXPECT_EQ(detail["analysesJson"], "");
    EXPECT_EQ(detail["generatedScriptJson"], "");
    auto missing = reply("get_industry_hot_search_task", { { "taskId", " task-Coffee---Tea" } });
    EXPECT_EQ(missing, Json::parse(R"({"success":false,"id":" task-Coffee---Tea","platform":"","insightMode":"","sourceKey":"","sourceUrl":"",
        "keyword":"","videosJson":"[]","analysesJson":"[]","plansJson":"[]","rewriteScriptsJson":"[]","generatedScriptJson":"{}","selectedIdsJson":"[]"})"));

    // More than 50 tasks: the 50 newest.
    std::string sql = "BEGIN;";
    for (int i = 0; i < 60; ++i)
        sql += "INSERT INTO industry_hot_search_tasks (id, sourceKey, videosJson, createdAt, updatedAt) VALUES ('bulk-" + std::to_string(i) +
               "', 'b', '[]', " + std::to_string(i) + ", " + std::to_string(10'000'000'000'000 + i) + ");";
    run_sql(library_db_path(home), sql + "COMMIT;");
    tasks = reply("list_industry_hot_search_tasks", Json::object());
    EXPECT_EQ(tasks["total"], 50);
    EXPECT_EQ(tasks["tasks"][0]["id"], "bulk-59");
    EXPECT_EQ(tasks["tasks"][49]["id"], "bulk-10");
}

TEST(HotTasks, TableBeforeTheLateColumns)
{
    ScopedHome home;
    auto db = library_db_path(home);
    fs::create_directories(db.parent_path());
    run_sql(db, "CREATE TABLE industry_hot_search_tasks (id TEXT PRIMARY KEY, platform TEXT NOT NULL DEFAULT 'douyin', "
                "insightMode TEXT NOT NULL DEFAULT 'industry', sourceKey TEXT NOT NULL DEFAULT '', sourceUrl TEXT NOT NULL DEFAULT '', "
                "keyword TEXT NOT NULL DEFAULT '', videosJson TEXT NOT NULL DEFAULT '[]', createdAt INTEGER, updatedAt INTEGER);"
                "INSERT INTO industry_hot_search_tasks (id, videosJson) VALUES ('task-old', '[1]');");
    auto tasks = reply("list_industry_hot_search_tasks", Json::object());
    ASSERT_EQ(tasks["total"], 1);
    EXPECT_EQ(tasks["tasks"][0]["videosCount"], 1);
    EXPECT_EQ(tasks["tasks"][0]["analysesCount"], 0);
    EXPECT_EQ(tasks["tasks"][0]["updatedAt"], 0);
    auto detail = reply("get_industry_hot_search_task", { { "taskId", "task-old" } });
    EXPECT_EQ(detail["plansJson"], "[]");
    EXPECT_EQ(detail["generatedScriptJson"], "{}");
    EXPECT_EQ(detail["selectedIdsJson"], "[]");
}

TEST(HotStorageRules, CountsAndIds)
{
    EXPECT_EQ(json_array_count("[1,[2,3]]"), 2);
    EXPECT_EQ(json_array_count("  [ {} ]  "), 1);
    for (auto text : { "[]", "{}", "", "[1] x", "\"[1]\"", "[1" })
        EXPECT_EQ(json_array_count(text), 0) << text;
    EXPECT_EQ(sample_id_for("咖啡 探店", "/video/7301", "7301"), "sample-video-7301-7301");
    auto long_id = sample_id_for(std::string(200, 'k'), "/v", "1");
    EXPECT_EQ(long_id, "sample-" + std::string(120, 'k'));
    EXPECT_EQ(task_id_for("咖啡 探店"), "task-咖啡-探店");
    auto source = normalize_insight_source("\u3000 ", " creator ", "", " 咖啡 ");
    EXPECT_EQ(source.platform, "douyin");
    EXPECT_EQ(source.insight_mode, "creator");
    EXPECT_EQ(source.source_key, "咖啡");
}

}
}
