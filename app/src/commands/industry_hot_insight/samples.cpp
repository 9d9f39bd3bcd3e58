// The saved hot-video samples: a batch of one research source written in one
// transaction, and the newest samples listed with an optional filter word.

#include "commands.h"
#include "records.h"
#include "storage.h"

#include <algorithm>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <limits>
#include <sqlite3.h>

namespace vorlane::hot_insight {

// ?1 to ?26 are bound by position, so upsert_sample's value list has to keep this column order. ON
// CONFLICT needs a unique index on exactly (sourceKey, videoUrl), and it catches that conflict
// alone: an id that is already taken still fails the statement, which upsert_sample relies on. The
// update part leaves out id and createdAt, so a video saved again keeps both while its other
// columns take the new values.
static constexpr std::string_view upsert_sample_sql =
    "INSERT INTO industry_hot_video_samples (id, platform, insightMode, sourceKey, sourceUrl, keyword, videoId, videoUrl, title, author, "
    "authorAvatar, coverUrl, durationText, publishTime, likes, comments, collects, summary, transcript, videoPath, audioPath, "
    "extractionStatus, extractionError, analysisJson, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26) "
    "ON CONFLICT(sourceKey, videoUrl) DO UPDATE SET platform = excluded.platform, insightMode = excluded.insightMode, "
    "sourceUrl = excluded.sourceUrl, keyword = excluded.keyword, videoId = excluded.videoId, title = excluded.title, "
    "author = excluded.author, authorAvatar = excluded.authorAvatar, coverUrl = excluded.coverUrl, durationText = excluded.durationText, "
    "publishTime = excluded.publishTime, likes = excluded.likes, comments = excluded.comments, collects = excluded.collects, "
    "summary = excluded.summary, transcript = excluded.transcript, videoPath = excluded.videoPath, audioPath = excluded.audioPath, "
    "extractionStatus = excluded.extractionStatus, extractionError = excluded.extractionError, analysisJson = excluded.analysisJson, "
    "updatedAt = excluded.updatedAt";

// Counts beyond what the INTEGER column holds are kept at its largest value.
static int64_t stored_count(uint64_t count)
{
    // The comparison runs on unsigned values before the cast. Cast directly, 9223372036854775808
    // would come out negative; here it is stored as 9223372036854775807.
    return static_cast<int64_t>(std::min<uint64_t>(count, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

// Upserts one video. A new (sourceKey, url) pair whose derived id another
// pair already holds takes a distinct id (and a random one should that be
// held too), so that both videos are kept; an existing pair keeps its id,
// as the upsert never touches the id of the row it updates.
static Result<void> upsert_sample(sqlite::Database& database, const InsightSource& source, const SaveIndustryHotSamplesInput& input,
    const SaveIndustryHotSampleVideo& video, const std::string& analysis_text, int64_t now)
{
    // One entry per placeholder, in the order of the statement's column list; a new column has to
    // be added at the same place in both. Platform, mode and key come from the normalized source,
    // while the source address and the keyword are stored as the page sent them. The two closing
    // `now` entries are createdAt and updatedAt; on an update only the second takes effect.
    std::vector<sqlite::Value> values {
        sample_id_for(source.source_key, video.url, video.id),
        source.platform,
        source.insight_mode,
        source.source_key,
        input.source_url,
        input.keyword,
        video.id,
        video.url,
        video.title,
        video.author,
        video.author_avatar,
        video.cover_url,
        video.duration_text,
        video.publish_time,
        stored_count(video.likes),
        stored_count(video.comments),
        stored_count(video.collects),
        video.summary,
        video.transcript,
        video.video_path,
        video.audio_path,
        video.extraction_status,
        video.extraction_error,
        analysis_text,
        now,
        now,
    };
    // The spare ids in the order they are tried after the derived one.
    std::string alternatives[] = { distinct_sample_id_for(source.source_key, video.url, video.id), "sample-" + library::uuid_v4_hex() };
    // Runs the statement at most three times: attempt 0 with the derived id, attempt 1 with the
    // distinct one, attempt 2 with the random one. At attempt 2 no spare is left (2 equals the
    // array's size), so even a primary key conflict is returned. Any other error ends the loop at
    // once, since a new id would not cure it.
    for (size_t attempt = 0;; ++attempt) {
        auto written = database.execute(std::string(upsert_sample_sql), values);
        if (written.has_value())
            return {};
        // A failed statement undoes only itself: the batch's transaction stays open.
        if (sqlite3_extended_errcode(database.handle()) != SQLITE_CONSTRAINT_PRIMARYKEY || attempt == std::size(alternatives))
            return written;
        // values[0] is bound to ?1, the id; the other values stay the same for the next attempt.
        values[0] = alternatives[attempt];
    }
}

// Saves the batch as a whole: the first video that fails rolls back those before it, and the
// caller gets the error in place of a count. An empty batch answers savedCount 0 before the
// database is opened.
Result<Json> save_industry_hot_video_samples(AppHandle& app, const CommandArgs& args)
{
    auto argument = TRY(args.json("input"));
    auto read = SaveIndustryHotSamplesInput::read(argument);
    if (read.is_error())
        return args.invalid("input", read.error().message);
    auto input = read.release_value();
    if (input.videos.empty())
        return Json { { "success", true }, { "savedCount", 0 } };

    auto database = TRY(open_local_database(app));
    // DEFERRED takes no lock yet; SQLite takes the write lock at the first upsert. From here on,
    // each way out has to end in COMMIT or ROLLBACK.
    if (auto begun = database.execute("BEGIN DEFERRED"); begun.is_error())
        return Error("创建行业爆款样本事务失败: " + begun.error().message);
    // Read once, so all rows of the batch carry the same updatedAt.
    auto now = library::now_millis();
    auto source = normalize_insight_source(input.platform, input.insight_mode, input.source_key, input.keyword);
    // Serialized once and stored with every video of the batch. Without an analysis the column
    // gets the JSON text "null", not an SQL NULL.
    auto analysis_text = input.analysis_json ? library::to_json_text(*input.analysis_json) : std::string("null");

    uint64_t saved = 0;
    for (auto& video : input.videos) {
        // A blank address is skipped without failing the batch, as the address is half of the key
        // a row is found by. If all are blank, an empty transaction is committed and savedCount is
        // 0.
        if (library::trim_unicode(video.url).empty())
            continue;
        if (auto written = upsert_sample(database, source, input, video, analysis_text, now); written.is_error()) {
            (void)database.execute("ROLLBACK");
            return Error("保存行业爆款视频样本失败: " + written.error().message);
        }
        // Counts upserts, not new rows: an address given twice in one batch adds 2, though the
        // second upsert updates the row of the first.
        ++saved;
    }
    // A COMMIT that fails, for example because the database is busy, can leave the transaction
    // open, hence the rollback here too.
    if (auto committed = database.execute("COMMIT"); committed.is_error()) {
        (void)database.execute("ROLLBACK");
        return Error("提交行业爆款样本事务失败: " + committed.error().message);
    }
    return Json { { "success", true }, { "savedCount", saved } };
}

// Read by index, so the order has to match history_item_fields name for name. COALESCE turns a
// NULL time into 0, so the integer read meets a number.
static constexpr std::string_view listed_sample_columns =
    "SELECT id, platform, insightMode, sourceKey, sourceUrl, keyword, videoId, videoUrl, title, author, authorAvatar, coverUrl, "
    "durationText, publishTime, likes, summary, transcript, videoPath, audioPath, extractionStatus, analysisJson, COALESCE(createdAt, 0), "
    "COALESCE(updatedAt, 0) FROM industry_hot_video_samples";

// The keys of a listed record, each at the index of its column in the SELECT above. A name moved
// in just one of the two lists would put values under wrong keys.
static constexpr std::string_view history_item_fields[] = { "id", "platform", "insightMode", "sourceKey", "sourceUrl", "keyword",
    "videoId", "videoUrl", "title", "author", "authorAvatar", "coverUrl", "durationText", "publishTime", "likes", "summary", "transcript",
    "videoPath", "audioPath", "extractionStatus", "analysisJson", "createdAt", "updatedAt" };

// Lists the most recently updated samples first, so saving a video again moves it to the front.
Result<Json> list_industry_hot_video_samples(AppHandle& app, const CommandArgs& args)
{
    auto argument = TRY(args.json("input"));
    auto read = ListIndustryHotSamplesInput::read(argument);
    if (read.is_error())
        return args.invalid("input", read.error().message);
    auto input = read.release_value();
    // No limit gives 80, 0 becomes 1 and 500 becomes 200. Clamping before the cast keeps a huge
    // unsigned value from turning negative, which SQLite would take as no limit at all.
    auto limit = static_cast<int64_t>(std::clamp<uint64_t>(input.limit.value_or(80), 1, 200));
    auto filter = library::trim_unicode(input.keyword);

    auto database = TRY(open_local_database(app));
    std::string sql(listed_sample_columns);
    std::vector<sqlite::Value> values;
    // A filter of nothing but blanks counts as none and lists all samples up to the limit.
    if (filter.empty()) {
        sql += " ORDER BY updatedAt DESC LIMIT ?1";
        values = { limit };
    } else {
        // The filter word is a LIKE pattern as typed: "%" and "_" in it match freely.
        sql += " WHERE keyword LIKE ?1 OR sourceKey LIKE ?1 OR title LIKE ?1 OR author LIKE ?1 ORDER BY updatedAt DESC LIMIT ?2";
        // ?1 serves all four LIKE tests, so two values are enough and the limit is ?2. The filter
        // "tea" is bound as "%tea%" and matches anywhere in a column; SQLite's LIKE ignores case
        // for ASCII letters by default.
        values = { "%" + filter + "%", limit };
    }
    Json records = Json::array();
    TRY(for_each_query_row(database, sql, values, { "查询历史记录失败", "读取历史记录失败", "解析历史记录失败" },
        [&](const sqlite::Statement& row) -> Result<void> {
            library::JsonObject record(std::size(history_item_fields));
            for (int index = 0; index < static_cast<int>(std::size(history_item_fields)); ++index) {
                auto name = history_item_fields[index];
                // These three are read as integers and the rest as text, so analysisJson reaches
                // the page as a JSON string it has to parse itself.
                bool integer = name == "likes" || name == "createdAt" || name == "updatedAt";
                if (integer)
                    record.add(name, TRY(integer_column(row, index, name)));
                else
                    record.add(name, TRY(text_column(row, index, name)));
            }
            records.push_back(record.take());
            return {};
        }));
    // Taken before the records are moved into the reply. It is the number of records returned, at
    // most the limit, not the number of matches in the table.
    auto total = records.size();
    return Json { { "records", std::move(records) }, { "total", total } };
}

}
