#include "app/run.h"

int run_check(const RunOptions&, const std::string&) { return 0; }

int korvelin_main(int argc, char** argv) {
    RunOptions options;
    std::string table_name;
    parse_run_options(argc, argv, options, table_name);
    return run_check(options, table_name);
}
