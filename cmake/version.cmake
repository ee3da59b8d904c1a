# Writes genhdr/kversion.generated.h with the version tag and build date, rewriting it only when
# they change. Both come from the commit, so rebuilding the same commit gives the same image:
# the tag from `git describe`, the date from SOURCE_DATE_EPOCH when set, else the commit date.
# Run as: cmake -DSRC=<source dir> -DOUT=<header> -P version.cmake
find_package(Git QUIET)
set(tag "unknown")
set(date "")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} describe --tags --always
                    OUTPUT_VARIABLE tag OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR tag STREQUAL "")
        set(tag "unknown")
    endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP date "%Y-%m-%d" UTC)
elseif(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} log -1 --format=%cd --date=format:%Y-%m-%d
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        set(date "")
    endif()
endif()
if(date STREQUAL "")
    set(date "unknown")
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT
"// Generated at build time from the commit; do not edit.
#pragma once
#define KORU_GIT_TAG \"${tag}\"
#define KORU_BUILD_DATE \"${date}\"
")
