#pragma once

// The web-page article fetch: one GET of a page, its body decoded to text,
// and title, author, plain text and summary taken from the markup by fixed
// patterns. The patterns run on PCRE2 (UTF and Unicode properties, with
// match and heap limits): its matching never recurses on the call stack, so
// a page of any shape cannot overflow it.

#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::hot_insight {

// The body is held in memory whole; a page beyond this size is refused.
inline constexpr uint64_t largest_page_bytes = 10 * 1024 * 1024;

// The body as UTF-8: a byte-order mark decides, else the charset of the
// Content-Type, else UTF-8; malformed sequences become U+FFFD.
std::string decode_page_body(std::string_view body, std::optional<std::string_view> content_type);

// Scripts, styles and tags removed, seven character references replaced,
// white space runs made one blank, the ends trimmed.
std::string page_text_from_html(std::string_view html);

// The part of the address between its first "://" and the next, every
// character but letters and digits turned into "-", the ends stripped of "-".
std::string article_id_for_url(std::string_view url);

// The page's description, else the content itself when it is 300 bytes or
// shorter, else its start (299 characters, fewer when it has fewer than 300)
// and "...".
std::string article_summary(std::string_view html, std::string_view content);

// The title, author and summary as the article reports them.
std::string article_title(std::string_view html);
std::string article_author(std::string_view html);

// fetch_webpage_content {input: {url}} -> {success, articles, error}
Result<Json> fetch_webpage_content(AppHandle& app, const CommandArgs& args);

}
