// The main() of the test programs that run the shell in a desktop session (the main thread is
// claimed, GTK and the hot-key library start, then the tests run on this thread), and what they
// share.

#include "shell/desktop_session.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "context/assets.h"
#include "shell/main_thread.h"

namespace sorvenda::shell {

const context::AppContext& test_context() {
    static const context::AppContext built = context::app_context(context::embedded_assets());
    return built;
}

}  // namespace sorvenda::shell

int main(int argc, char** argv) {
    sorvenda::shell::claim_main_thread();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under tests/shell/run-in-desktop\n");
        return 1;
    }
    keybinder_init();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
