# Prints the flash and static RAM use of a board image (run after every firmware link).
# Run as: cmake -DELF=<image> -DSIZE=<size tool> -P image_size.cmake
execute_process(COMMAND ${SIZE} -B -d ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot measure ${ELF}")
endif()
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${out}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
get_filename_component(name ${ELF} NAME)
message("${name}: flash ${flash} bytes (code and constants ${CMAKE_MATCH_1}, data image ${CMAKE_MATCH_2}); static RAM ${ram} bytes (data ${CMAKE_MATCH_2}, zeroed ${CMAKE_MATCH_3})")
