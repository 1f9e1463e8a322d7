#include "app/run.h"
#include "support/err.h"

int main(int argc, char** argv) {
    // The program itself (not a harness that calls korvelin_main) stops cleanly on signals.
    err_catch_stop_signals();
    return korvelin_main(argc, argv);
}
