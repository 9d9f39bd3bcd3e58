/*
 * Builds the JSON payloads that report a core-resource install and sends them to the page as one
 * event. Each builder passes its fields through a shared sorting helper, and the caller hands the
 * result to the emit function. Nothing is remembered between calls: running totals come in as
 * arguments.
 */
#include "resource_progress.h"

#include <algorithm>
#include <shell/events.h>

namespace vorlane::installer {

namespace {

// A payload whose keys come out in ascending byte order, whatever order they
// were given in.
Json sorted_object(std::initializer_list<std::pair<const char*, Json>> members)
{
    // Initializer-list elements are const, so they are copied here before sorting. Keys must
    // differ: the sort is not stable, so either value of a repeated key could win.
    std::vector<std::pair<std::string, Json>> sorted;
    for (auto& [key, value] : members)
        sorted.emplace_back(key, value);
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Json object = Json::object();
    for (auto& [key, value] : sorted)
        object[key] = std::move(value);
    return object;
}

// (part ÷ whole) × 100, truncated and kept within 0..100.
uint64_t percent_of(uint64_t part, uint64_t whole)
{
    // `whole` must not be 0, since 0/0 gives NaN, which the clamp lets through to the cast. 1 of 3
    // gives 33.
    double percent = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    return static_cast<uint64_t>(std::clamp(percent, 0.0, 100.0));
}

}

void emit_resource_progress(const InstallerHandle& installer, const Json& payload)
{
    installer.emit(resource_progress_event, payload);
}

Json nothing_to_do_progress()
{
    return sorted_object({ { "status", "installed" }, { "pending", 0u }, { "overall_percent", 100u } });
}

Json starting_progress(uint64_t pending, uint64_t total)
{
    return sorted_object({ { "status", "starting" }, { "pending", pending }, { "total", total } });
}

Json downloading_progress(const std::string& name, uint64_t downloaded, uint64_t total, uint64_t completed, uint64_t pending_total)
{
    // With 300 bytes completed, 50 of 200 downloaded and 1000 pending, percent is 25 and
    // overall_percent is 35.
    uint64_t overall = completed + downloaded;
    return sorted_object({
        { "name", name },
        { "status", "downloading" },
        { "downloaded", downloaded },
        { "total", total },
        { "percent", percent_of(downloaded, total) },
        { "overall_downloaded", overall },
        { "overall_total", pending_total },
        { "overall_percent", percent_of(overall, pending_total == 0 ? 1 : pending_total) },
    });
}

Json installed_progress(const std::string& name, const std::string& version)
{
    // Shares its status with the nothing-to-do payload; the name tells them apart.
    return sorted_object({ { "name", name }, { "status", "installed" }, { "version", version } });
}

Json system_progress(const std::string& name, bool provided, const std::string& provider, const std::string& package)
{
    return sorted_object({ { "name", name }, { "status", "system" }, { "provided", provided }, { "provider", provider }, { "package", package } });
}

}
