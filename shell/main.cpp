#include <cstdio>
#include <cstdlib>

#include "api/db/sqlite.h"
#include "api/helpers/log.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    // Before any other call of the database engine; the program does not run
    // on an engine it could not set up.
    if (auto r = tolva::db::ConfigureEngine(); !r) {
        std::fprintf(stderr, "tolva: %s\n", r.error().text.c_str());
        return 1;
    }
    int code = tolva::shell::Main(argc, argv);
    // The API's threads are still running: end without static destructors.
    tolva::helpers::FlushLog();
    std::fflush(nullptr);
    std::_Exit(code);
}
