/*
 * Builds the application and returns the exit code its Start gives.
 */
#include "SepZarniApp.h"

int main(int argc, char** argv)
{
    SepZarniApp app;
    return app.Start(argc, argv);
}
