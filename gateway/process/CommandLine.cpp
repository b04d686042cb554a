/*
 * Parses the program's arguments into switches and paths and tells the caller which action to
 * take. Values of -a, -c and -d are kept, and any argument not recognised is passed over.
 */
#include "CommandLine.h"

namespace {

// Follows the program's name.
constexpr char kUsage[] = " -a app_path,   app path\n"
                          "                -c config_path,   config path\n"
                          "                -d db_path,   db path\n"
                          "                 -h,               this help\n"
                          "                 -v,               version\n"
                          "\n";

bool TakesValue(char option) { return option == 'a' || option == 'c' || option == 'd'; }

} // namespace

CommandLine::Action CommandLine::Parse(int argc, char** argv)
{
    if (argc > 0 && argv[0]) {
        program_ = argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Checked before the value options, because "-console" would otherwise read as -c with the
        // value "onsole".
        if (arg == "-console") {
            console_ = true;
            continue;
        }
        if (arg == "-h") {
            return Action::kHelp;
        }
        if (arg == "-v") {
            return Action::kVersion;
        }
        // Unknown arguments such as "-x" or "foo" are skipped without an error.
        if (arg.size() < 2 || arg[0] != '-' || !TakesValue(arg[1])) {
            continue;
        }
        std::string value = arg.substr(2);
        if (value.empty()) {
            if (i + 1 >= argc || !argv[i + 1]) {
                error_ = std::string("option -") + arg[1] + " needs a value";
                return Action::kError;
            }
            // The next argument is consumed as the value even when it starts with "-", so "-c -d"
            // sets the config path to "-d".
            value = argv[++i];
        }
        if (!TakeValue(arg[1], value)) {
            return Action::kError;
        }
    }
    return Action::kRun;
}

bool CommandLine::TakeValue(char option, const std::string& value)
{
    // -a has no length bound; a repeated option replaces the earlier value.
    if (option == 'a') {
        app_path_ = value;
        return true;
    }
    // Cutting a path to fit the record would point the gateway at another file.
    if (value.size() > kMaxPathLength) {
        error_ = std::string("option -") + option + " is longer than " + std::to_string(kMaxPathLength) +
                 " characters";
        return false;
    }
    (option == 'c' ? config_path_ : db_path_) = value;
    return true;
}

std::string CommandLine::DirectoryOf(const std::string& path)
{
    // "/usr/bin/qhb" gives "/usr/bin"; "/qhb" gives "", the same as a path without a slash.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string CommandLine::Usage(const std::string& program)
{
    return program + kUsage;
}
