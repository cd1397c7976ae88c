#include <cstdio>
#include <cstdlib>

#include "api/helpers/log.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    int code = tolva::shell::Main(argc, argv);
    // The API's threads are still running: end without static destructors.
    tolva::helpers::FlushLog();
    std::fflush(nullptr);
    std::_Exit(code);
}
