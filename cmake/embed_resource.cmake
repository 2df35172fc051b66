# Turns a file into a C++ source that registers its bytes as a named resource.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include \"platform/platform.h\"\n\nnamespace {\nconst unsigned char kData[] = {${bytes}};\nconst bool kRegistered = vq::plat::RegistreRecurso(\"${NAME}\", kData, ${size});\n}\n")
