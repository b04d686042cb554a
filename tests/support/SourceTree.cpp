#include "SourceTree.h"

#include <cstdlib>

std::string SourceTree::Path(const std::string& relative)
{
    const char* source = getenv("ZARNI_SOURCE_DIR");
    if (source && *source) {
        return std::string(source) + "/" + relative;
    }
    // Run outside ctest, as the benchmarks are: the tree this was built from.
    return std::string(ZARNI_SOURCE_TREE) + "/" + relative;
}
