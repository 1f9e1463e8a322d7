// The version of this build, as --version prints it: the project version, then
// "-g" and the commit when built from a git checkout ("-dirty" after it when the
// checkout had uncommitted changes).
#pragma once

const char* korvelin_version();
