#pragma once

// The program entry of qhb: -h and -v print and return -2; a second copy
// returns -1; otherwise the supervisor runs and this never returns.
int zarni_process_run(int argc, char** argv);
