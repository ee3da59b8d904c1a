# Writes the bytes of IN as a C++ array: cmake -DIN=file -DOUT=header -DNAME=symbol -P embed.cmake
# The array gets a terminating zero (not counted in NAME_len), so text can be used as a string.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Generated at build time from ${IN}; do not edit.\n#pragma once\n"
     "static const unsigned char ${NAME}[] = {\n    ${bytes}0x00};\n"
     "static const unsigned ${NAME}_len = ${len};\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
