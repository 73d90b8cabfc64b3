// Stands in for the application's executable: prints the version it was built as.
#include <cstdio>

int main() {
    std::puts(FAKE_APP_VERSION);
    return 0;
}
