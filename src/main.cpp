// ソルベダ: the desktop application.
#include "shell/application.h"

int main(int argc, char** argv) {
    return sorvenda::shell::run(argc, argv);
}
