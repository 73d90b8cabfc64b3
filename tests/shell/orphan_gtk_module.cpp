// A GTK module that does what some libraries do when they start a daemon: it forks a child that
// forks again and ends at once, and reaps that child. The grandchild, an orphan, ends soon after.
// The program that loads it must not be left with the grandchild as a zombie it never reaps.
#include <sys/wait.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::usleep(300'000);
            ::_exit(0);
        }
        ::_exit(0);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
}
