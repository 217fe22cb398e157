# Turns the export .def ("_KXInit@0 = KXInit@0") into dlltool's import form
# ("KXInit@0 == _KXInit@0"): the symbol callers use, imported by the
# export's decorated name.
file(STRINGS ${IN} lines REGEX "^    _")
set(out "LIBRARY KXDataReaderLib.dll\nEXPORTS\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^    ([^ ]+) = ([^ ]+)" found "${line}")
  string(APPEND out "    ${CMAKE_MATCH_2} == ${CMAKE_MATCH_1}\n")
endforeach()
file(WRITE ${OUT} "${out}")
