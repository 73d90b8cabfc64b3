// The transcript, minutes and ToDo commands through the harness, a real child process over HTTP on
// 127.0.0.1, on meetings written into its database through the store as processing leaves them.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_import/audio_files.h"
#include "commands/harness_client.h"
#include "commands/harness_process.h"
#include "commands/seeded_store.h"
#include "meeting_core/minutes/content.h"
#include "store/complete_meeting.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;
using sorvenda::testing::HarnessProcess;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;
using sorvenda::transcript::Speaker;
namespace minutes = sorvenda::minutes;
namespace store = sorvenda::store;

using Reply = sorvenda::testing::HarnessReply;

sorvenda::transcript::TranscriptLine line(std::uint64_t start_ms, std::uint64_t end_ms,
                                          Speaker speaker, std::string text) {
    return {start_ms, end_ms, speaker, std::move(text), std::nullopt};
}

// Writes the database first, then starts the harness on it and talks to it over HTTP alone. Tests
// look at results through commands, not through the store, so what they see is what the page would
// get.
class ViewsHarnessTest : public ::testing::Test {
  protected:
    // The files have to exist before the process starts, since their paths are handed over in its
    // environment. The store opened by prepare_database is local to it and closed by then, so the
    // harness does not start on a database this process still holds open.
    void SetUp() override {
        prepare_database();
        std::filesystem::create_directories(model_);
        std::ofstream(model_ / "model.bin").put('\0');
        // Empty for now; a test that picks a file writes its path here later, while the harness is
        // running.
        write_file_bytes(hook_file_, "");
        write_file_bytes(segmentation_, "seg");
        write_file_bytes(embedding_, "emb");
        harness_ = std::make_unique<HarnessProcess>(std::map<std::string, std::string>{
            {"SORVENDA_DATA_DIR", data_dir_.string()},
            {"SORVENDA_PICK_AUDIO_FILE", hook_file_.string()},
            {"SORVENDA_ASR_EXE", SORVENDA_FAKE_ASR_PATH},
            {"SORVENDA_ASR_MODEL", model_.string()},
            {"SORVENDA_VOICE_SEGMENTATION", segmentation_.string()},
            {"SORVENDA_VOICE_EMBEDDING", embedding_.string()},
        });
        client_ = sorvenda::testing::connect_to_harness(*harness_);
        ASSERT_TRUE(client_);
    }
    // Exit code 0 is part of each test: a child that crashed or ended badly after its last answer
    // still fails here.
    void TearDown() override { EXPECT_EQ(harness_->stop(), std::optional<int>(0)); }

    // Meeting 1: recorded by the application and completed with three lines and minutes.
    // Meeting 2: recorded, not processed.
    void prepare_database() {
        const auto seeded = sorvenda::testing::seeded_store(
            data_dir_,
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) VALUES"
            " (1, '週次定例', 1700000000, 600, 'processing', 'online'),"
            " (2, '未処理', 1700100000, 60, 'recorded', 'online');"
            "INSERT INTO bookmarks (meeting_id, at_ms) VALUES (1, 5000);");
        ASSERT_TRUE(seeded);
        const store::MeetingStore& db = *seeded;
        // The bookmark at 5,000 ms lies between 4,500 and 9,000, so the transcript view ties it to
        // the second line, position 1.
        const std::vector<sorvenda::transcript::TranscriptLine> lines = {
            line(0, 4'000, Speaker::own(), "おはようございます"),
            line(4'500, 9'000, Speaker::group(0), "予算の話です"),
            line(9'000, 12'000, Speaker::group(1), "はい")};
        store::BuiltMinutes built;
        built.content.agenda = {"予算"};
        built.content.decisions = {"承認"};
        built.content.tasks = {
            {"資料を送る", minutes::TaskOwner::of_speaker(Speaker::own()), "金曜"},
            {"資料を送る", std::nullopt, std::nullopt},
            {"日程を決める", minutes::TaskOwner::of_speaker(Speaker::group(1)), std::nullopt}};
        // One tidied text for each line, in the same order, because the view pairs them by
        // position.
        for (const auto& l : lines)
            built.tidied.push_back(l.text);
        built.created_at = 1'700'000'700;
        // Meeting 1 was inserted as processing, the state a meeting is completed from. The result
        // is checked twice: the call must not have failed, and it must say that it completed the
        // meeting.
        auto completed = store::complete_processing(db, 1, lines, built, 1'700'000'700);
        ASSERT_TRUE(completed && *completed);
    }

    Reply invoke(const std::string& command, const Json& args = Json::object()) {
        return sorvenda::testing::invoke_harness(*client_, command, args.dump());
    }
    // Status 200 marks an answered command and 422 a refused one. Parsing runs without exceptions,
    // so a body that is not JSON gives a discarded value here, after the status check has already
    // shown the body.
    Json resolved(const std::string& command, const Json& args = Json::object()) {
        const auto reply = invoke(command, args);
        EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
        return Json::parse(reply.body, nullptr, false);
    }
    // Takes the message out of its JSON string so tests can compare plain text. An answer that is
    // not a string comes back as the raw body, which then appears in the failed comparison.
    std::string rejected(const std::string& command, const Json& args = Json::object()) {
        const auto reply = invoke(command, args);
        EXPECT_EQ(reply.status, 422) << command << ": " << reply.body;
        const auto text = Json::parse(reply.body, nullptr, false);
        return text.is_string() ? text.get<std::string>() : reply.body;
    }

    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the folder also outlives the harness that works in it.
    TempDir dir_;
    std::filesystem::path data_dir_ = dir_ / "data";
    std::filesystem::path hook_file_ = dir_ / "pick.txt";
    std::filesystem::path model_ = dir_ / "model";
    std::filesystem::path segmentation_ = dir_ / "segmentation.onnx";
    std::filesystem::path embedding_ = dir_ / "embedding.onnx";
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ViewsHarnessTest, TranscriptCommands) {
    // The raw body is compared, so the order of the keys counts as well as their values.
    EXPECT_EQ(
        invoke("get_transcript", {{"meetingId", 1}}).body,
        R"({"lines":[{"start_ms":0,"end_ms":4000,"speaker":"own","text":"おはようございます",)"
        R"("original_text":null,"position":0},{"start_ms":4500,"end_ms":9000,)"
        R"("speaker":"group:0","text":"予算の話です","original_text":null,"position":1},)"
        R"({"start_ms":9000,"end_ms":12000,"speaker":"group:1","text":"はい",)"
        R"("original_text":null,"position":2}],)"
        R"("bookmarks":[{"at_ms":5000,"line":1}],)"
        R"("tidied":[[{"text":"おはようございます","original":null}],)"
        R"([{"text":"予算の話です","original":null}],[{"text":"はい","original":null}]],)"
        R"("speaker_names":{"own":null,"remote":null,"participant":null},)"
        R"("audio_available":false,"edited_count":0,"last_merge":null,"voice_grouped":false})");
    // An unknown meeting gives an empty view and not a rejection.
    EXPECT_EQ(invoke("get_transcript", {{"meetingId", 404}}).body,
              R"({"lines":[],"bookmarks":[],"tidied":[],"speaker_names":{"own":null,)"
              R"("remote":null,"participant":null},"audio_available":false,"edited_count":0,)"
              R"("last_merge":null,"voice_grouped":false})");

    // Outer blanks are trimmed and each control character becomes one space, so the \r\n leaves
    // two spaces in the middle. The first edit also keeps the earlier text in original_text.
    const auto edited = resolved("edit_transcript_line",
                                 {{"meetingId", 1}, {"position", 1}, {"text", " 予算の\r\n話 "}});
    EXPECT_EQ(edited["lines"][1]["text"], "予算の  話");
    EXPECT_EQ(edited["lines"][1]["original_text"], "予算の話です");
    EXPECT_EQ(edited["edited_count"], 1);
    EXPECT_EQ(
        rejected("edit_transcript_line", {{"meetingId", 1}, {"position", 1}, {"text", "\n "}}),
        "直した文が空です。文を入れてください。");
    // Meeting 2 has no lines at all, yet the message is about its processing, so the state of the
    // meeting is checked before the position.
    EXPECT_EQ(rejected("edit_transcript_line", {{"meetingId", 2}, {"position", 0}, {"text", "x"}}),
              "整形処理が終わっていない会議の文字起こしは、直せません。");
    // Positions count from 0, so 3 is one past the last of the three lines.
    EXPECT_EQ(rejected("restore_transcript_line", {{"meetingId", 1}, {"position", 3}}),
              "直す行が見つかりません。会議を開き直してください。");
    EXPECT_EQ(rejected("restore_transcript_line", {{"meetingId", 2}, {"position", 0}}),
              "整形処理が終わっていない会議の文字起こしは、直せません。");
    // Restoring brings the text back and sets original_text to null again, so the line looks as if
    // it had not been edited.
    EXPECT_EQ(
        resolved("restore_transcript_line", {{"meetingId", 1}, {"position", 1}})["lines"][1].dump(),
        R"({"start_ms":4500,"end_ms":9000,"speaker":"group:0","text":"予算の話です",)"
        R"("original_text":null,"position":1})");

    const auto named =
        resolved("set_speaker_name",
                 {{"meetingId", 1},
                  {"speaker", "group:1"},
                  {"name", "山田 太郎さんの名前はとても長いのでここで切られるはずですよね本当に"}});
    // The name is cut to 30 characters, its space included. The limit is not in bytes, as each of
    // the Japanese characters takes three in UTF-8. The named speaker is added after the three
    // fixed keys.
    EXPECT_EQ(named["speaker_names"].dump(),
              R"({"own":null,"remote":null,"participant":null,)"
              R"("group:1":"山田 太郎さんの名前はとても長いのでここで切られるはずですよ"})");

    // The tag own is valid and has a line in this meeting, but it is not accepted as a speaker to
    // merge away.
    EXPECT_EQ(rejected("merge_speakers", {{"meetingId", 1}, {"from", "own"}, {"into", "group:0"}}),
              "まとめる話し手が見つかりません。会議を開き直してください。");
    // Here the tag itself is unknown, which is a different refusal. Only the end of the message is
    // compared.
    EXPECT_TRUE(
        rejected("merge_speakers", {{"meetingId", 1}, {"from", "guest"}, {"into", "group:0"}})
            .ends_with("知らない話し手の印です: guest"));
    const auto merged =
        resolved("merge_speakers", {{"meetingId", 1}, {"from", "group:1"}, {"into", "group:0"}});
    EXPECT_EQ(merged["lines"][2]["speaker"], "group:0");
    EXPECT_EQ(merged["last_merge"].dump(), R"({"from":"group:1","into":"group:0"})");
    // The name given to group:1 leaves the view together with that speaker.
    EXPECT_EQ(merged["speaker_names"].dump(), R"({"own":null,"remote":null,"participant":null})");
    // The merged speaker's ToDo went to the other speaker.
    EXPECT_EQ(resolved("get_minutes", {{"meetingId", 1}})["edit"]["tasks"][2]["who"].dump(),
              R"({"speaker":"group:0"})");
    // The line gets its own speaker back, so a merge must remember which lines it changed; group:0
    // had a line of its own before it. last_merge is cleared, and a second undo finds nothing.
    const auto undone = resolved("unmerge_speakers", {{"meetingId", 1}});
    EXPECT_EQ(undone["lines"][2]["speaker"], "group:1");
    EXPECT_EQ(undone["last_merge"], Json(nullptr));
    EXPECT_EQ(rejected("unmerge_speakers", {{"meetingId", 1}}),
              "外せるまとめが見つかりません。会議を開き直してください。");
}

TEST_F(ViewsHarnessTest, MinutesAndToDoCommands) {
    // Owners appear in two forms. Under minutes they are labels to read, such as 話し手 B, and under
    // edit they are speaker tags that can be sent back in a command. The tasks heading has no
    // items of its own; the list stands in the separate tasks field.
    EXPECT_EQ(
        invoke("get_minutes", {{"meetingId", 1}}).body,
        R"({"minutes":{"format":"standard","custom_id":null,"purpose":null,"headings":[)"
        R"({"kind":"agenda","title":"議題","items":["予算"]},)"
        R"({"kind":"decisions","title":"決まったこと","items":["承認"]},)"
        R"({"kind":"tasks","title":"ToDo","items":[]},{"kind":"next","title":"次回","items":[]}],)"
        R"("agenda":["予算"],"decisions":["承認"],"tasks":[{"what":"資料を送る","who":"自分",)"
        R"("due":"金曜"},{"what":"資料を送る","who":null,"due":null},{"what":"日程を決める",)"
        R"("who":"話し手 B","due":null}],"next":[],"hand_edited":false},)"
        R"("note":"AI がまとめた内容です。大事なところは文字起こしで確かめてください",)"
        R"("edited_count":0,"rebuild":null,"can_rebuild":true,"custom_formats":[],"can_edit":true,)"
        R"("edit":{"tasks":[{"what":"資料を送る","who":{"speaker":"own"},"due":"金曜"},)"
        R"({"what":"資料を送る","who":null,"due":null},{"what":"日程を決める",)"
        R"("who":{"speaker":"group:1"},"due":null}],"speakers":[{"speaker":"own","label":"自分"},)"
        R"({"speaker":"group:0","label":"話し手 A"},{"speaker":"group:1","label":"話し手 B"}],)"
        R"("revision":0}})");

    // A ToDo marked done is shared by both items of that text; nth tells them apart.
    EXPECT_EQ(resolved("set_task_done", {{"meetingId", 1}, {"what", "資料を送る"}, {"done", true}}),
              Json(nullptr));
    EXPECT_EQ(resolved("set_task_done", {{"meetingId", 1}, {"what", "資料を送る"}, {"done", true}}),
              Json(nullptr));
    // The text is not trimmed here: one trailing space is enough for the item not to be found.
    EXPECT_EQ(
        rejected("set_task_done", {{"meetingId", 1}, {"what", "資料を送る "}, {"done", true}}),
        "その ToDo が見つかりません。議事録が作り直されたかもしれません。一覧を読み直します");
    // A meeting without minutes gives the same message as an unknown text, also when the mark is
    // to be taken off.
    EXPECT_EQ(rejected("set_task_done", {{"meetingId", 2}, {"what", "x"}, {"done", false}}),
              "その ToDo が見つかりません。議事録が作り直されたかもしれません。一覧を読み直します");
    const auto list = resolved("task_list");
    EXPECT_EQ(list["kind"], "tasks");
    ASSERT_EQ(list["all"].size(), 1u);
    EXPECT_EQ(list["all"][0]["meeting"]["id"], 1);
    // This is the second item with the same text: nth is 1, and it is done although the command
    // named only the text. With no owner it is not counted as the user's own.
    EXPECT_EQ(list["all"][0]["tasks"][1].dump(),
              R"({"what":"資料を送る","who":null,"due":null,"mine":false,"done":true,)"
              R"("owner":null,"nth":1})");
    // Meeting 1 appears under both open and done, with its items split: one left open, and the two
    // of equal text done.
    EXPECT_EQ(list["open"][0]["tasks"].size(), 1u);
    EXPECT_EQ(list["done"][0]["tasks"].size(), 2u);

    EXPECT_TRUE(rejected("edit_task", {{"meetingId", 1},
                                       {"target", {{"what", "資料を送る"}}},
                                       {"change", {{"what", "x"}}}})
                    .ends_with("missing field `nth`"));
    // The item at nth 1 has no owner, so a target that names one does not match. This keeps a page
    // showing an older list from changing the wrong item.
    EXPECT_EQ(
        rejected("edit_task",
                 {{"meetingId", 1},
                  {"target", {{"what", "資料を送る"}, {"nth", 1}, {"owner", {{"text", "誰か"}}}}},
                  {"change", {{"what", "x"}}}}),
        "その ToDo が見つかりません。議事録が作り直されたかもしれません。開き直してください");
    // The second of two equal items, named in the array form.
    EXPECT_EQ(resolved("edit_task", {{"meetingId", 1},
                                     {"target", {"資料を送る", 1, nullptr, nullptr}},
                                     {"change", {"  資料を直す ", {{"text", "課長"}}, "月曜"}}}),
              Json(nullptr));
    // In the array form the values go by position: the change gives text, owner and due. The new
    // text is trimmed, and the first of the two equal items stays as it was.
    auto page = resolved("get_minutes", {{"meetingId", 1}});
    EXPECT_EQ(page["edit"]["tasks"][0]["what"], "資料を送る");
    EXPECT_EQ(page["edit"]["tasks"][1].dump(),
              R"({"what":"資料を直す","who":{"text":"課長"},"due":"月曜"})");
    // The revision began at 0 and stands at 2 after two marks and one edit. The deletion below
    // takes it to 3, which is why the accepted edit_minutes call has to name 3.
    EXPECT_EQ(page["edit"]["revision"], 2);
    // nth counts among items of the same text, not along the whole list: this item is third in the
    // list but has nth 0.
    EXPECT_EQ(
        resolved("delete_task",
                 {{"meetingId", 1},
                  {"target",
                   {{"what", "日程を決める"}, {"nth", 0}, {"owner", {{"speaker", "group:1"}}}}}}),
        Json(nullptr));

    // edit_minutes: without tasks the argument is refused; a stale revision changes nothing.
    EXPECT_TRUE(
        rejected(
            "edit_minutes",
            {{"meetingId", 1},
             {"edit",
              {{"agenda", Json::array()}, {"decisions", Json::array()}, {"next", Json::array()}}},
             {"revision", 3}})
            .ends_with("missing field `tasks`"));
    // The blank agenda entry is dropped when saving. A task with an origin refers to an item
    // already in the list, here the first, while one without an origin is new.
    const Json edit = {{"agenda", {"新しい議題", " "}},
                       {"decisions", Json::array()},
                       {"next", {"来週"}},
                       {"tasks", {{{"origin", 0}, {"what", "資料を送る"}}, {{"what", "追加"}}}}};
    // 2 was the revision before the deletion. The same edit goes through with 3, and saving raises
    // the revision to 4.
    EXPECT_EQ(
        rejected("edit_minutes", {{"meetingId", 1}, {"edit", edit}, {"revision", 2}}),
        "直した内容を保存できません。議事録が別の操作で変わったかもしれません。「キャンセル」で閉じてから、もう一度「編集」を押してください。閉じると入力した内容は消えるので、要る文は先に控えてください");
    page = resolved("edit_minutes", {{"meetingId", 1}, {"edit", edit}, {"revision", 3}});
    EXPECT_EQ(page["minutes"]["agenda"].dump(), R"(["新しい議題"])");
    EXPECT_EQ(page["minutes"]["hand_edited"], true);
    EXPECT_EQ(page["edit"]["revision"], 4);
    EXPECT_EQ(
        rejected("edit_minutes", {{"meetingId", 2}, {"edit", edit}, {"revision", 0}}),
        "整形処理が終わっていない会議の議事録は、作り直せません。整形処理が終わってからにしてください");
    // An unknown meeting has its own message, apart from the one for a meeting that is not yet
    // processed.
    EXPECT_EQ(rejected("edit_minutes", {{"meetingId", 404}, {"edit", edit}, {"revision", 0}}),
              "会議が見つかりません");

    // A transcript edit counts until the minutes are kept as they are.
    resolved("edit_transcript_line", {{"meetingId", 1}, {"position", 0}, {"text", "おはよう"}});
    EXPECT_EQ(resolved("get_minutes", {{"meetingId", 1}})["edited_count"], 1);
    page = resolved("keep_minutes_as_is", {{"meetingId", 1}});
    EXPECT_EQ(page["edited_count"], 0);
    // Keeping the minutes resets the count of corrected lines but does not raise the revision, so
    // an edit already open on the page can still be saved.
    EXPECT_EQ(page["edit"]["revision"], 4);
    EXPECT_EQ(rejected("keep_minutes_as_is", {{"meetingId", 2}}),
              "この会議には、まだ議事録がありません");
}

TEST_F(ViewsHarnessTest, CustomFormatsAndRebuilds) {
    EXPECT_EQ(invoke("list_custom_formats").body, "[]");
    const auto saved =
        resolved("save_custom_format",
                 {{"input",
                   {{"name", " 週次\n定例 "},
                    {"headings",
                     {{{"kind", "agenda"}, {"name", "捨てる"}, {"instruction", ""}},
                      {{"kind", "named"}, {"name", "リスク"}, {"instruction", "短く\n書く"}}}}}}});
    // The line break in the name and in the instruction becomes a space, and outer blanks go. The
    // agenda heading loses the name it was sent with, while the named heading keeps its own.
    EXPECT_EQ(
        saved.dump(),
        R"({"id":1,"name":"週次 定例","headings":[{"kind":"agenda","name":"","instruction":""},)"
        R"({"kind":"named","name":"リスク","instruction":"短く 書く"}]})");
    EXPECT_EQ(invoke("list_custom_formats").body, "[" + saved.dump() + "]");
    // The name is compared in its cleaned form: 週次 定例 was first sent with a line break and outer
    // blanks, and still counts as the same.
    EXPECT_EQ(
        rejected("save_custom_format", {{"input", {nullptr, "週次 定例", {{"tasks", "", ""}}}}}),
        "同じ名前の書式があります。別の名前にするか、その書式を直してください");
    // This name is taken as well, yet the missing headings are what is reported, so they are
    // checked before the name.
    EXPECT_EQ(rejected("save_custom_format",
                       {{"input", {{"name", "週次 定例"}, {"headings", Json::array()}}}}),
              "見出しを 1 つ以上入れてください");

    EXPECT_EQ(
        rejected("rebuild_minutes", {{"meetingId", 2}, {"format", "concise"}}),
        "整形処理が終わっていない会議の議事録は、作り直せません。整形処理が終わってからにしてください");
    EXPECT_EQ(rejected("rebuild_minutes_custom",
                       {{"meetingId", 1}, {"formatId", 9}, {"detail", "standard"}}),
              "選んだ書式が見つかりません。消されたかもしれません。書式を選び直してください");

    // The harness names no language model: a started rebuild fails at the gate, and the page
    // shows why.
    const auto started = resolved("rebuild_minutes_custom",
                                  {{"meetingId", 1}, {"formatId", 1}, {"detail", "detailed"}});
    // The answer to the start already shows the rebuild; the work goes on after it and is polled
    // for below.
    ASSERT_TRUE(started["rebuild"].is_object()) << started.dump();
    Json rebuild;
    // Polls for about a minute at most, 3,000 times 20 ms plus the calls. If the failure does not
    // come, the comparison below prints the last state seen.
    for (int i = 0; i < 3000; ++i) {
        rebuild = resolved("get_minutes", {{"meetingId", 1}})["rebuild"];
        if (rebuild.is_object() && rebuild["state"] == "failed")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(
        rebuild.dump(),
        R"({"state":"failed","reason":"AI モデルが、まだそろっていません。設定の「AI モデル」でダウンロードが終わってから、「再試行（続きから）」を押してください。"})");
    // A failed rebuild leaves the earlier minutes in place, and their format with them.
    EXPECT_EQ(resolved("get_minutes", {{"meetingId", 1}})["minutes"]["format"], "standard");

    // Once that rebuild has ended, one in the standard format starts and fails the same way.
    Json standard;
    // The failed state can be seen a little before the job has given up its place, so a start may
    // still be refused as busy. That one message is accepted while retrying; a different one fails
    // the test.
    for (int i = 0; i < 3000; ++i) {
        const auto reply = invoke("rebuild_minutes", {{"meetingId", 1}, {"format", "concise"}});
        standard = Json::parse(reply.body, nullptr, false);
        if (reply.status == 200)
            break;
        EXPECT_EQ(standard,
                  "いま整形処理か議事録の作り直しをしています。終わってからにしてください");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(standard.is_object()) << standard.dump();
    EXPECT_TRUE(standard["can_rebuild"].get<bool>());

    EXPECT_EQ(resolved("delete_custom_format", {{"id", 1}}), Json(nullptr));
    // The first call removed the format, so deleting it again is refused and not silently
    // accepted.
    EXPECT_EQ(rejected("delete_custom_format", {{"id", 1}}),
              "その書式が見つかりません。消されたかもしれません");
    // The format lookup comes before the check for a running job; the first rebuild may still
    // be ending here.
    EXPECT_EQ(rejected("rebuild_minutes_custom",
                       {{"meetingId", 1}, {"formatId", 1}, {"detail", "standard"}}),
              "選んだ書式が見つかりません。消されたかもしれません。書式を選び直してください");
    const auto purpose = resolved("rebuild_minutes_purpose",
                                  {{"meetingId", 1}, {"purpose", "sales"}, {"detail", "concise"}});
    EXPECT_TRUE(purpose["rebuild"].is_object()) << purpose.dump();
}

// An imported file processed with the fake speech-recognition program stops at the minutes stage
// (no language model here): its transcript shows, assembled from the stage caches, but it cannot
// be corrected, and it has no minutes to edit, keep or rebuild.
TEST_F(ViewsHarnessTest, MeetingProcessedWithTheFakeProgramsStopsBeforeMinutes) {
    const auto wav = dir_ / "取り込み.wav";
    namespace test_audio = sorvenda::audio_import::test;
    write_file_bytes(wav, test_audio::wav_bytes(test_audio::sine(32'000, 440.0, 16000), 16000));
    // The harness reads the picked path from this file, so no file dialog is needed. It has to be
    // written before the pick command is sent.
    write_file_bytes(hook_file_, wav.string() + "\n");
    // The page is told only the file's name, not the folder it is in.
    EXPECT_EQ(resolved("pick_recording_file"), Json("取り込み.wav"));
    // The import takes no path: it uses the file picked just before, so the order of the two calls
    // matters. A missing id becomes -1 and fails the assertion below.
    const auto id = resolved("import_recording_file").value("id", std::int64_t{-1});
    ASSERT_GT(id, 0);
    EXPECT_EQ(resolved("start_processing", {{"meetingId", id}})["status"], "processing");
    Json failure;
    // processing_failure gives no object until the job has stopped with a failure. The wait is
    // limited to about 60 seconds, 600 times 100 ms.
    for (int i = 0; i < 600 && !failure.is_object(); ++i) {
        failure = resolved("processing_failure", {{"meetingId", id}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(failure.is_object()) << "the job did not stop";
    EXPECT_EQ(failure["stage"], "minutes") << failure.dump();
    // The failure came after transcription, and the recording is still there, so the page can
    // offer to go on from it.
    EXPECT_EQ(failure["recording_kept"], true) << failure.dump();

    // The fake answers a voice with its file's name.
    const auto transcript = resolved("get_transcript", {{"meetingId", id}});
    ASSERT_EQ(transcript["lines"].size(), 1u) << transcript.dump();
    EXPECT_EQ(transcript["lines"][0]["text"], "own_voice");
    EXPECT_EQ(transcript["tidied"][0].dump(), R"([{"text":"own_voice","original":null}])");
    EXPECT_EQ(
        rejected("edit_transcript_line", {{"meetingId", id}, {"position", 0}, {"text", "直す"}}),
        "整形処理が終わっていない会議の文字起こしは、直せません。");

    const auto page = resolved("get_minutes", {{"meetingId", id}});
    EXPECT_EQ(page["minutes"], Json(nullptr));
    // Both flags are false, in agreement with the commands below, which refuse a rebuild and
    // keeping the minutes.
    EXPECT_EQ(page["can_rebuild"], false);
    EXPECT_EQ(page["can_edit"], false);
    EXPECT_EQ(
        rejected("rebuild_minutes", {{"meetingId", id}, {"format", "standard"}}),
        "整形処理が終わっていない会議の議事録は、作り直せません。整形処理が終わってからにしてください");
    EXPECT_EQ(rejected("keep_minutes_as_is", {{"meetingId", id}}),
              "この会議には、まだ議事録がありません");
    EXPECT_EQ(resolved("task_list")["all"].size(), 1u)
        << "only the completed meeting has ToDo items";
}

// The data folder deleted, or moved on the same disk, while its meeting is transcribed: nothing
// of it is left where the program keeps it, and the user reads that, with what to do, whatever the
// recogniser met meanwhile, and no word of a recording that is kept.
class DataFolderGoneTest : public ViewsHarnessTest {
  protected:
    // `after_gone`: the recogniser's script once the folder has left its path.
    void expect_gone_during_a_transcription(bool moved, const std::string& after_gone) {
        const auto wav = dir_ / "取り込み.wav";
        namespace test_audio = sorvenda::audio_import::test;
        write_file_bytes(wav, test_audio::wav_bytes(test_audio::sine(32'000, 440.0, 16000), 16000));
        write_file_bytes(hook_file_, wav.string() + "\n");
        EXPECT_EQ(resolved("pick_recording_file"), Json("取り込み.wav"));
        const auto id = resolved("import_recording_file").value("id", std::int64_t{-1});
        ASSERT_GT(id, 0);
        const auto voice = data_dir_ / "meetings" / std::to_string(id) / "own_voice.wav";
        // Must be in place before processing starts. The script reports that the model is loaded,
        // waits until the data folder has left its path, and then runs the given ending, so the
        // folder goes away in the middle of the transcription and not before or after it.
        write_file_bytes(voice.string() + ".script", "print {\"event\":\"loaded\"}\nwait-gone " +
                                                         data_dir_.string() + "\n" + after_gone);
        EXPECT_EQ(resolved("start_processing", {{"meetingId", id}})["status"], "processing");
        // The .pid file shows that the recogniser is running. Taking the folder away earlier would
        // make the job fail at another point. The wait ends after about 30 seconds.
        for (int i = 0; i < 600 && !std::filesystem::exists(voice.string() + ".pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Both paths lie in dir_, so the rename stays on one disk and moves the folder as a whole:
        // files already open remain usable, while the old path leads nowhere.
        if (moved)
            std::filesystem::rename(data_dir_, dir_ / "moved");
        else
            std::filesystem::remove_all(data_dir_);

        Json failure;
        for (int i = 0; i < 600 && !failure.is_object(); ++i) {
            failure = resolved("processing_failure", {{"meetingId", id}});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(failure.is_object()) << "the job did not stop";
        EXPECT_EQ(failure["stage"], "transcription") << failure.dump();
        // canonical needs a path that exists, and the data folder is gone by now, so its parent is
        // resolved and the folder name added. This matters where the temporary folder is reached
        // through a symbolic link, as the message names the resolved path.
        EXPECT_EQ(failure["reason"],
                  "データフォルダ「" + (std::filesystem::canonical(dir_.path()) / "data").string() +
                      "」が整形処理の途中で削除されたか、ほかの場所へ移されたので、この会議の録音も"
                      "文字起こしの結果も、もう読めません。ごみ箱やバックアップにあれば元の場所に戻"
                      "してから、ソルベダを開き直してください。")
            << failure.dump();
        // Unlike a stop at the minutes stage, there is no recording left to go on from, and the
        // page must not promise one.
        EXPECT_EQ(failure["recording_kept"], false) << failure.dump();
    }
};

// The recogniser ends normally here, with a result, after the folder is gone. The job must still
// report the lost folder and not take that result as a success.
TEST_F(DataFolderGoneTest, DeletedDuringATranscription) {
    expect_gone_during_a_transcription(
        false,
        "print {\"event\":\"result\",\"segments\":[{\"start\":0.5,\"end\":1.5,\"text\":"
        "\"はい\"}]}\nprint {\"event\":\"done\"}\n");
}

// A recogniser that cannot read its voice at the old path any more ends with an error code.
TEST_F(DataFolderGoneTest, MovedOnTheSameDiskDuringATranscription) {
    expect_gone_during_a_transcription(true, "exit 1\n");
}

}  // namespace
