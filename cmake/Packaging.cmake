# cpack -G DEB: one package, kxd, with the library, its development files,
# kxdconverter, kxdinfo and the Python package. Its dependencies come from the binaries
# (dpkg-shlibdeps) plus Qt's platform plugins, which the converter loads at
# run time (the offscreen one without a display).
set(CPACK_PACKAGE_NAME kxd)
set(CPACK_PACKAGE_VENDOR "kxd")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader library, inspector and CSV converter for .kxd measurement recordings")
set(CPACK_PACKAGE_DESCRIPTION "KXDataReaderLib reads .kxd recordings through 45 C functions;\n"
                              "kxdconverter turns a recording into CSV; kxdinfo describes and checks one.")
set(CPACK_PACKAGE_CONTACT "kxd developers <kxd@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The Python package kxd comes along; Python users need the interpreter and
# numpy, the others do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
