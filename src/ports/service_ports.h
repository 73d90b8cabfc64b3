#pragma once
// The twelve service ports: every way the core reaches the operating system, the audio devices,
// the outside programs and the window shell. Copying a ServicePorts copies the shared pointers,
// so every copy (each processing job gets one) talks to the same implementations. A set is never
// changed once setup has finished; every port is safe to call from any thread.

#include <memory>

#include "ports/capture_launcher.h"
#include "ports/desktop.h"
#include "ports/echo_remover.h"
#include "ports/minutes_model.h"
#include "ports/recognition.h"
#include "ports/system.h"

namespace sorvenda::ports {

struct ServicePorts {
    std::shared_ptr<CaptureLauncher> capture_launcher;
    std::shared_ptr<Transcriber> transcriber;
    std::shared_ptr<EchoRemover> echo_remover;
    std::shared_ptr<VoiceGrouper> voice_grouper;
    std::shared_ptr<MinutesModel> minutes_model;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<DiskSpace> disk_space;
    std::shared_ptr<MicUsers> mic_users;
    std::shared_ptr<BookmarkShortcut> bookmark_shortcut;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<FileDialogs> file_dialogs;
};

}  // namespace sorvenda::ports
