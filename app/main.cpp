#include "app/run.h"

int main(int argc, char** argv) { return korvelin_main(argc, argv); }
