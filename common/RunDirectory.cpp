#include "RunDirectory.h"

#include <cstdlib>

std::string RunDirectory::Path()
{
    const char* dir = getenv("QHB_RUN_DIR");
    if (!dir || !*dir) {
        return "/tmp";
    }
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string RunDirectory::File(const std::string& name) { return Path() + "/" + name; }
