// The program's entry: flags, base folder, runtime version check, the API in
// a thread of its own, the window runtime and the shell's services.
#pragma once

#include <string_view>

namespace tolva::shell {

// The application version this build carries.
inline constexpr std::string_view kBuiltInVersion = "0.5.91";

// Runs the program and answers its exit code.
int Main(int argc, char** argv);

}  // namespace tolva::shell
