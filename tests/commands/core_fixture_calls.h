/*
 * Lets a test send a page call by name and JSON payload and block until its answer is caught.
 * SetUp starts the core and registers it before any call is made; answer() then hands the same
 * state registry and task pool to each dispatch, so what one call stores is there for the next.
 */
#pragma once
// A started core (fake capture, disk, hot key and file dialogs) registered as the "core" state,
// with page calls dispatched through the real command table.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/recording_fixture.h"
#include "app/start_core.h"
#include "app/windows.h"
#include "commands/call_helpers.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "ports/desktop.h"

namespace sorvenda::commands::testing {

class FakeDialogs final : public ports::FileDialogs {
  public:
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> save_file_dialog(
        std::string_view, ports::ExportFormat) override {
        // The expected holds a value, an empty optional: a closed dialog is not a WorkError.
        return std::nullopt;
    }
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> pick_folder_dialog()
        override {
        return std::nullopt;
    }
    std::expected<std::optional<std::filesystem::path>, ports::WorkError> choose_audio_file()
        override {
        return audio_choice;
    }
    std::optional<std::filesystem::path> audio_choice;  // none: closed without a choice
};

class CommandCoreTest : public app::testing::RecordingTest {
  protected:
    void SetUp() override {
        auto set = recording_ports();
        set.file_dialogs = dialogs_;
        start_recording_core(set);
        // A fatal failure inside start_recording_core returns only from that function, so without
        // this check SetUp would go on and register a core that may not have started.
        if (HasFatalFailure())
            return;
        states_->put(core_);
        states_->put(std::make_shared<app::MiniWindowState>());
    }

    // Dispatches and waits for the answer.
    CallAnswer answer(std::string_view command, std::string_view payload = "{}") {
        auto call = make_call(command, payload);
        EXPECT_TRUE(dispatch_command(CommandHost{states_, tasks_}, std::move(call.call)))
            << command;
        auto got = call.wait();
        EXPECT_TRUE(got) << command << " was not answered";
        // The missing answer has already failed the test; the default lets the caller go on
        // comparing.
        return got.value_or(CallAnswer{});
    }

    std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
    std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
    std::shared_ptr<TaskPool> tasks_ = std::make_shared<TaskPool>();
};

}  // namespace sorvenda::commands::testing
