#include "MorvecGateway.h"
#include "ZarniProcess.h"

int main(int argc, char** argv)
{
    MorvecGateway application;
    return zarni_process_run(argc, argv);
}
