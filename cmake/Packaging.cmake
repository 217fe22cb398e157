# cpack -G DEB: one package, kxd, with the library, its development files,
# kxdconverter, kxdconvert, kxdinfo, kxdrecover, the Python package and Octave's +kxd. Its dependencies come from the binaries
# (dpkg-shlibdeps) plus Qt's platform plugins, which the converter loads at
# run time (the offscreen one without a display).
set(CPACK_PACKAGE_NAME kxd)
set(CPACK_PACKAGE_VENDOR "kxd")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader library, converter and inspector for .kxd measurement recordings")
# One string: a CMake list would put a ";" at the head of the second line.
set(CPACK_PACKAGE_DESCRIPTION "KXDataReaderLib reads .kxd recordings through 45 C functions. kxdconverter
turns a recording into CSV, HDF5 or MAT, in a window or from the command
line (kxdconvert: the command line without a window or Qt); kxdinfo
describes and checks one; kxdrecover recovers what a cut or damaged one
still holds; the Python package kxd reads them
into numpy and pandas, and Octave's +kxd package into Octave.")
set(CPACK_PACKAGE_CONTACT "kxd developers <kxd@example.org>")
# Programs and libraries stripped; their debug symbols go to kxd-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The library's shlibs file, and ldconfig run by trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/../packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when a URL is opened, so the shared libraries' scan
# does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libcurl4")
# The Python package kxd comes along; Python users need the interpreter and
# numpy, the others do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
# Octave finds the +kxd package in its site folders.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed, octave")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
