/*
 * Turns the argument list into Flags, or into a FlagExit with a number and the text to show: 2 for
 * a bad argument, 0 for a call for help. ParseFlags walks the arguments from left to right and
 * stops at the first problem, with ParseBool reading a value attached to -dev. Nothing is printed
 * here; the caller gets the text, which ends with FlagUsage in either case.
 */
#include "shell/flags.h"

#include <optional>

namespace tolva::shell {

namespace {

std::optional<bool> ParseBool(const std::string& v) {
    for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return true;
    for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return false;
    return std::nullopt;
}

}  // namespace

std::string FlagUsage(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -dev\n"
           "    \tDevelopment mode\n"
           "  -version string\n"
           "    \tVersion for testing purposes\n";
}

std::expected<Flags, FlagExit> ParseFlags(const std::vector<std::string>& args, const std::string& program) {
    Flags flags;
    auto fail = [&](const std::string& why) {
        return std::unexpected(FlagExit{2, why + "\n" + FlagUsage(program)});
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument or a lone "-" ends the flags too, and whatever follows is not looked
        // at.
        if (a.size() < 2 || a[0] != '-') break;  // first argument that is no flag
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
        std::string name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
        std::optional<std::string> value;
        // Splits at the first "=", so -version=a=b gives "a=b", and -version= gives an empty value
        // rather than a missing one.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "dev") {
            // A bare -dev never takes the next argument: in "-dev false" it turns dev on, and
            // "false" then ends the flags.
            if (!value) {
                flags.dev = true;
                continue;
            }
            auto b = ParseBool(*value);
            if (!b) return fail("invalid boolean value \"" + *value + "\" for -dev: parse error");
            flags.dev = *b;
        } else if (name == "version") {
            if (!value) {
                if (i + 1 >= args.size()) return fail("flag needs an argument: -version");
                // The next argument is taken as it stands, even with a leading dash: "-version
                // -dev" sets the version to "-dev".
                value = args[++i];
            }
            flags.version = *value;
        } else if (name == "h" || name == "help") {
            return std::unexpected(FlagExit{0, FlagUsage(program)});
        } else {
            return fail("flag provided but not defined: -" + name);
        }
    }
    return flags;
}

}  // namespace tolva::shell
