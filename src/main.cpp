#include "kora_installer/kora_installer.hpp"

int main(int argc, char** argv) {
    return kora_installer::entrypoint(argc, argv);
}
