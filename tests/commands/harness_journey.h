#pragma once
// The set-up the recording journeys through the harness share: a harness started with the fake
// outside programs beside the test PulseAudio server, and the calls and reads they all make.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/harness_client.h"
#include "commands/harness_database.h"
#include "commands/harness_process.h"
#include "testing/temp_dir.h"

namespace sorvenda::testing {

// A harness with the fake speech-recognition program (and, when asked, the fake language-model
// server) as its outside programs, recording from the test PulseAudio server; skipped without it.
class HarnessJourneyTest : public ::testing::Test {
  protected:
    // A derived SetUp calls this first and returns when IsSkipped().
    void SetUp() override {
        if (const auto why = pulse_unreachable())
            GTEST_SKIP() << *why;
        std::filesystem::create_directories(model_);
        write_file_bytes(model_ / "model.bin", "");
        write_file_bytes(segmentation_, "seg");
        write_file_bytes(embedding_, "emb");
    }

    // Starts (or starts again) the harness. With `llama_script` the fake language-model server
    // runs and reads it; `args` come after the token.
    void start_harness(const std::optional<nlohmann::ordered_json>& llama_script = std::nullopt,
                       const std::vector<std::string>& args = {}) {
        client_.reset();
        std::map<std::string, std::string> env{
            {"SORVENDA_DATA_DIR", data_dir_.string()},
            {"SORVENDA_ASR_EXE", SORVENDA_FAKE_ASR_PATH},
            {"SORVENDA_ASR_MODEL", model_.string()},
            {"SORVENDA_VOICE_SEGMENTATION", segmentation_.string()},
            {"SORVENDA_VOICE_EMBEDDING", embedding_.string()},
        };
        if (llama_script) {
            write_file_bytes(llama_script_, llama_script->dump());
#ifdef SORVENDA_FAKE_LLAMA_PATH
            env["SORVENDA_LLAMA_EXE"] = SORVENDA_FAKE_LLAMA_PATH;
#endif
            env["SORVENDA_LLAMA_MODEL"] = llama_script_.string();
        }
        harness_ = std::make_unique<HarnessProcess>(env, args);
        client_ = connect_to_harness(*harness_);
        ASSERT_TRUE(client_);
    }

    nlohmann::ordered_json resolved(const std::string& command, const std::string& args = "{}") {
        return resolved_call(*client_, command, args);
    }

    // The first row's value; none for NULL or without a row.
    std::optional<std::string> cell(const std::string& sql) {
        auto rows = query_column(data_dir_, sql);
        return rows.empty() ? std::nullopt : rows.front();
    }

    // A short real recording; its meeting id. Without a title it keeps the automatic one.
    std::int64_t record(const std::optional<std::string>& title) {
        const auto started = resolved("start_recording");
        const auto id = started.value("id", std::int64_t{-1});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        resolved("stop_recording", title ? nlohmann::ordered_json{{"title", *title}}.dump() : "{}");
        return id;
    }

    TempDir dir_;
    std::filesystem::path data_dir_ = dir_ / "data";
    std::filesystem::path model_ = dir_ / "model";
    std::filesystem::path segmentation_ = dir_ / "segmentation.onnx";
    std::filesystem::path embedding_ = dir_ / "embedding.onnx";
    std::filesystem::path llama_script_ = dir_ / "model.gguf";
    std::unique_ptr<HarnessProcess> harness_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace sorvenda::testing
