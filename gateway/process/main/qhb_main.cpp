#include <malloc.h>

#include "MorvecGateway.h"
#include "ZarniProcess.h"

int main(int argc, char** argv)
{
    // Each of the working process's threads would otherwise get a malloc arena
    // of its own; on the box that costs more resident memory than the
    // contention it saves.
    mallopt(M_ARENA_MAX, 2);
    MorvecGateway application;
    return zarni_process_run(argc, argv);
}
