#include "core/lib.h"

int main(int argc, char** argv) {
    return quintaver::core::principal(argc, argv);
}
