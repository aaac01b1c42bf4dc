#include <cstdio>

#include "app/program.h"

int main(int argc, char** argv) {
    // Line buffering keeps the handlers' raw writes in order with the console.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    return tamsel::RunProgram(argc, argv);
}
