// The command line: single-dash flags (-dev, -version 1.2.3, -version=1.2.3;
// a double dash works as well), parsing stops at the first argument that is
// not a flag or after "--".
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tolva::shell {

struct Flags {
    bool dev = false;     // "Development mode"
    std::string version;  // "Version for testing purposes"
};

// Why parsing ends the program: the text for the standard error stream and
// the exit code (2 for a bad command line, 0 for -h and -help).
struct FlagExit {
    int code = 2;
    std::string message;
};

std::expected<Flags, FlagExit> ParseFlags(const std::vector<std::string>& args,
                                          const std::string& program = "tolva");
std::string FlagUsage(const std::string& program);

}  // namespace tolva::shell
