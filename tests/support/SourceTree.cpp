#include "SourceTree.h"

#include <cstdlib>

std::string SourceTree::Path(const std::string& relative)
{
    const char* source = getenv("ZARNI_SOURCE_DIR");
    if (source && *source) {
        return std::string(source) + "/" + relative;
    }
    // Run outside ctest: this file lies in tests/support of the source tree.
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/support/")) + "/" + relative;
}
