// ソルベダ: the desktop application.
#include "base/log.h"
#include "platform/process_group.h"
#include "shell/application.h"

int main(int argc, char** argv) {
    // Before any child starts: what a lost keeper leaves must come here, not to init.
    if (auto made = sorvenda::platform::become_child_subreaper(); !made) {
        constexpr sorvenda::base::Logger kLog{"main"};
        kLog.error("子プロセスを引き取れるようにできません: {}", made.error().text());
    }
    return sorvenda::shell::run(argc, argv);
}
