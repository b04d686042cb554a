#include "SourceTree.h"

#include <cstdlib>

namespace {

std::string Top()
{
    const char* source = getenv("ZARNI_SOURCE_DIR");
    if (source && *source) {
        return source;
    }
    // Run outside ctest, as the benchmarks are: the tree this was built from.
    return ZARNI_SOURCE_TREE;
}

} // namespace

std::string SourceTree::Path(const std::string& relative) { return Top() + "/" + relative; }

std::string SourceTree::PythonPath() { return "PYTHONPATH=" + Top(); }
