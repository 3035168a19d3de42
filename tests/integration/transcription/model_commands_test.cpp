// The model commands as the front-end calls them: status, description and deletion of the model of
// the stored mode, on a real models folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "transcription/local_engine.h"

namespace zonvo {
namespace {

namespace fs = std::filesystem;

// Sends the model commands through `invoke` and compares the reply's ok flag and exact JSON text.
// `place` puts files of a chosen size on disk, `set_setting` picks the mode, and `status_json`
// builds the status reply to expect. Settings and files stay from one step of a test to the next,
// so the order of the steps matters.
class ModelCommandsTest : public testing::AppFixture {
  protected:
    // Opening the stream creates the file or empties an old one, because `resize_file` needs a
    // file that exists. The content is just zero bytes, so a status of downloaded comes from name
    // and size, not from what the file holds.
    void place(const char* file, std::uintmax_t size) {
        fs::create_directories(models_folder());
        std::ofstream(models_folder() / file).close();
        fs::resize_file(models_folder() / file, size);
    }
    // Keys are added in the reply's own order, since the texts are compared as they stand. `size`
    // is the nominal size of the model, not the size on disk, and the path is null unless the
    // model counts as downloaded.
    std::string status_json(const char* model, bool downloaded, std::uint64_t size,
                            const char* display) {
        Json status = Json::object();
        status["model"] = model;
        status["downloaded"] = downloaded;
        status["size_bytes"] = size;
        status["size_display"] = display;
        status["path"] = downloaded ? Json((models_folder() / model).string()) : Json(nullptr);
        return to_json_text(status);
    }
};

TEST_F(ModelCommandsTest, InfoRepliesTheStoredModeAsItStandsWithItsRow) {
    struct Case {
        std::optional<Json> stored;
        const char* reply;
    };
    // A stored string comes back unchanged, but just the exact text "quality" selects the 190 MB
    // row; another case or a leading space falls back to the 31 MB row. A value that is no string
    // is replied as "speed".
    const Case cases[] = {
        {std::nullopt, R"(["speed","31 MB","Fastest transcription"])"},
        {Json("quality"), R"(["quality","190 MB","Higher accuracy transcription"])"},
        {Json("Quality"), R"(["Quality","31 MB","Fastest transcription"])"},
        {Json(" quality"), R"([" quality","31 MB","Fastest transcription"])"},
        {Json(true), R"(["speed","31 MB","Fastest transcription"])"},
    };
    for (const auto& c : cases) {
        // The case without a stored value has to come first, because a setting made by one case is
        // still there for the next.
        if (c.stored) set_setting("local_model_mode", *c.stored);
        auto reply = invoke("get_local_model_info");
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.json, c.reply);
    }
}

TEST_F(ModelCommandsTest, StatusCountsAFileOfHalfTheNominalSizeAsDownloaded) {
    auto reply = invoke("get_local_model_status");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, status_json("ggml-tiny.en-q5_1.bin", false, 31'000'000, "31 MB"));
    EXPECT_FALSE(fs::exists(models_folder())) << "looking creates nothing";

    // Half of 31,000,000 is 15,500,000: one byte less is still missing, exactly half counts.
    place("ggml-tiny.en-q5_1.bin", 15'499'999);
    EXPECT_EQ(invoke("get_local_model_status").json,
              status_json("ggml-tiny.en-q5_1.bin", false, 31'000'000, "31 MB"));
    place("ggml-tiny.en-q5_1.bin", 15'500'000);
    EXPECT_EQ(invoke("get_local_model_status").json,
              status_json("ggml-tiny.en-q5_1.bin", true, 31'000'000, "31 MB"));
    // A download's temporary file is never a model.
    place("ggml-small.en-q5_1.bin.tmp", 190'000'000);
    set_setting("local_model_mode", Json("quality"));
    EXPECT_EQ(invoke("get_local_model_status").json,
              status_json("ggml-small.en-q5_1.bin", false, 190'000'000, "190 MB"));
}

TEST_F(ModelCommandsTest, DeleteRemovesOnlyTheCurrentModesFile) {
    // Nothing there: null, and nothing is created.
    auto none = invoke("delete_local_model");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.json, "null");
    EXPECT_FALSE(fs::exists(models_folder()));

    place("ggml-tiny.en-q5_1.bin", 16'000'000);
    // More than half of 190,000,000, so this file would count as downloaded; the false status at
    // the end therefore comes from the deletion.
    place("ggml-small.en-q5_1.bin", 100'000'000);
    place("ggml-small.en-q5_1.bin.tmp", 10);
    set_setting("local_model_mode", Json("quality"));
    // The cached context is the engine's business, not this command's.
    app_.state().whisper_context_model.set(LocalModel::Quality);

    auto reply = invoke("delete_local_model");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
    EXPECT_FALSE(fs::exists(models_folder() / "ggml-small.en-q5_1.bin"));
    EXPECT_TRUE(fs::exists(models_folder() / "ggml-small.en-q5_1.bin.tmp"));
    EXPECT_TRUE(fs::exists(models_folder() / "ggml-tiny.en-q5_1.bin"));
    EXPECT_EQ(app_.state().whisper_context_model.get(), LocalModel::Quality);
    EXPECT_EQ(invoke("get_local_model_status").json,
              status_json("ggml-small.en-q5_1.bin", false, 190'000'000, "190 MB"));
}

TEST_F(ModelCommandsTest, DeleteReportsWhatTheSystemRefused) {
    // A non-empty folder in the model's place cannot be deleted as a file.
    fs::create_directories(models_folder() / "ggml-tiny.en-q5_1.bin" / "inside");
    auto reply = invoke("delete_local_model");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"("Failed to delete model: Is a directory")");
}

TEST_F(ModelCommandsTest, AStoreThatCannotBeOpenedGivesItsTextUnchanged) {
    // Without a home there is no data folder, so neither the store nor the models folder exist.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // The text arrives bare, without the "Failed to delete model: " that deletion puts before its
    // own errors.
    for (const char* command : {"get_local_model_status", "get_local_model_info",
                                "delete_local_model", "download_local_model"}) {
        auto reply = invoke(command);
        EXPECT_FALSE(reply.ok) << command;
        // The path service's text for a folder the system cannot give.
        EXPECT_EQ(reply.json, R"("unknown path")") << command;
    }

    // `invoke` works on the fixture's app, so this second app, which has state but no settings
    // store, is dispatched to directly. The reply must have arrived by the time `dispatch_command`
    // returns.
    App no_store;
    no_store.runtime = &runtime_;
    (void)no_store.manage(std::make_unique<AppState>());
    auto args = parse_args_json("{}");
    std::optional<CommandReply> reply;
    dispatch_command(no_store, command_table(),
                     CommandRequest{"get_local_model_info", std::move(*args), "main",
                                    [&](CommandReply r) { reply = r; }});
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, R"("settings store service is not registered")");
}

}  // namespace
}  // namespace zonvo
