/*
 * Tests the fontconfig file that maps font names a system may lack to installed families. The
 * first test examines the generated text alone. The second has use_font_aliases write it and set
 * FONTCONFIG_FILE, then asks fc-match, where installed, what the mapping gives.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <platform/fonts.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(Fonts, AliasConfigurationIncludesTheOneInForceAndEveryAlias)
{
    auto text = platform::font_alias_configuration("/etc/fonts/fonts.conf");
    EXPECT_NE(text.find(R"(<include ignore_missing="yes">/etc/fonts/fonts.conf</include>)"), std::string::npos);
    EXPECT_NE(text.find(R"(<alias binding="same"><family>微软雅黑</family><accept><family>Noto Sans CJK SC</family></accept></alias>)"),
        std::string::npos);
    for (auto& alias : platform::font_aliases()) {
        EXPECT_NE(text.find("<family>" + std::string(alias.name) + "</family>"), std::string::npos) << alias.name;
        // The first and last match being the same means the name occurs exactly once; the check
        // before it rules out that both are npos.
        EXPECT_EQ(text.find("<family>" + std::string(alias.name) + "</family>"), text.rfind("<family>" + std::string(alias.name) + "</family>"));
    }
}

TEST(Fonts, UseWritesTheFileOnceAndPointsTheEnvironmentAtIt)
{
    ScopedHome home;
    // With the variable unset, the system's own file is the one in force, which the expected text
    // below relies on.
    ScopedEnv unset("FONTCONFIG_FILE", std::nullopt);
    auto folder = home.root() / "cache" / "fonts";
    auto used = platform::use_font_aliases(folder);
    ASSERT_FALSE(used.is_error()) << used.error().message;
    EXPECT_EQ(used.value(), folder);
    auto file = folder / "fonts.conf";
    EXPECT_STREQ(std::getenv("FONTCONFIG_FILE"), file.c_str());
    EXPECT_EQ(read_file(file), platform::font_alias_configuration("/etc/fonts/fonts.conf"));
    // A program started by this one sees its own file in force and keeps it,
    // never including the file in itself.
    ASSERT_FALSE(platform::use_font_aliases(folder).is_error());
    EXPECT_EQ(read_file(file), platform::font_alias_configuration("/etc/fonts/fonts.conf"));

    // What the system's font matching makes of it, when its tools are here.
    if (std::system("command -v fc-match > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "fc-match is not installed";
    // The command inherits FONTCONFIG_FILE from this process, so it answers by the file just
    // written. If it cannot be started the result is empty and the comparisons fail.
    auto match = [](const std::string& family) {
        std::string out;
        if (auto* pipe = ::popen(("fc-match -f '%{family[0]}' '" + family + "'").c_str(), "r")) {
            char buffer[256];
            while (auto count = std::fread(buffer, 1, sizeof buffer, pipe))
                out.append(buffer, count);
            ::pclose(pipe);
        }
        return out;
    };
    EXPECT_EQ(match("Microsoft YaHei"), "Noto Sans CJK SC");
    EXPECT_EQ(match("宋体"), "Noto Serif CJK SC");
    // An installed family is never replaced.
    EXPECT_EQ(match("DejaVu Serif"), "DejaVu Serif");
}
