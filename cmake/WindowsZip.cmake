# The Windows download: one zip per architecture (cpack -G ZIP), everything
# under one folder:
#   bin/      KXDataReaderLib.dll and the programs (kxdconvert, kxdinfo)
#   lib/      the import library and the .def file
#   include/  KXDataReaderLib.h
#   README.txt
# The programs need nothing but the DLL beside them and the system's own DLLs.
install(FILES packaging/windows/README.txt DESTINATION .)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(arch win32)
else()
  set(arch win64)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kxd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kxd-${PROJECT_VERSION}-${arch})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# Without debugging information: a download, not a build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
