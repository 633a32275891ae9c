/*
 * Hands the arguments to `principal` and returns its result as exit status.
 */
#include "programa/programa.h"

int main(int argc, char** argv) {
    return quintaver::programa::principal(argc, argv);
}
