# Writes the build's version text into OUT: the project version, followed by
# "-g<commit>" (and "-dirty" for uncommitted changes) when SOURCE_DIR is a git
# checkout.  Run at every build; the file is rewritten only when its text changes,
# so an unchanged version compiles nothing again.
set(text "${VERSION}")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit)
    string(APPEND text "-g${commit}")
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND changes)
      string(APPEND text "-dirty")
    endif()
  endif()
endif()
set(content "// Made by cmake/version.cmake at build time.\n#include \"app/version.h\"\n\nconst char* korvelin_version() { return \"${text}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
