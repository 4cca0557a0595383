# Writes OUT, a source file that defines the version and the commit the
# program is built from. Runs at every build; the file is rewritten only
# when its text changes, so an unchanged commit rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P version.cmake
# Outside a git checkout, or without git, the commit is "unknown".
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE head_status ERROR_QUIET)
  if(head_status EQUAL 0 AND head)
    set(commit "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_status ERROR_QUIET)
    if(status_status EQUAL 0 AND changes)
      string(APPEND commit " with local changes")
    endif()
  endif()
endif()
set(text "// Made by cmake/version.cmake at build time.\n#include \"driver/version.h\"\n\nnamespace brimsel {\nconst char* const version_number = \"${VERSION}\";\nconst char* const version_commit = \"${commit}\";\n}  // namespace brimsel\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
