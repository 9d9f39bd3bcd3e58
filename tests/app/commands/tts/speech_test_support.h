#pragma once

#include <base/json.h>
#include <filesystem>
#include <platform/process.h>
#include <string>
#include <vector>

// What the speech tests share: a script that makes three chunks, reading a
// reply's file URLs, ffprobe's view of a file and a folder's files.
namespace vorlane::testing {

// Three sentences of about 50 characters each: three chunks with a budget of 80.
inline const std::string three_chunk_script = "今天我们来聊一聊短视频的剪辑节奏，先从开场的三秒钟说起，这三秒决定了观众会不会留下来继续往下看。"
                                              "一个好的开场要在最短的时间里抓住观众的注意力，用一个问题或者一个画面让人愿意继续看下去。"
                                              "最后记得在结尾留下一个问题，引导大家在评论区里说出自己的想法，这样互动的数据也会更好看一些。";

// The local path of a reply's "file://" URL.
inline std::filesystem::path local_path(const Json& url) { return url.get<std::string>().substr(std::string("file://").size()); }

// ffprobe's "key=value" lines for the entries (e.g. "stream=sample_rate").
inline std::string probe(const std::filesystem::path& file, const std::string& entries)
{
    platform::ProcessOptions options;
    options.program = "ffprobe";
    options.arguments = { "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", file.string() };
    auto child = platform::Subprocess::spawn(options).release_value();
    auto out = platform::read_all_and_close(child.take_stdout_fd());
    child.wait();
    return out;
}

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    return files;
}

}
