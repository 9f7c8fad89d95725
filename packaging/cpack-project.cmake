# Read by cpack before it makes the package.
set(CMAKE_SUPPRESS_DEVELOPER_WARNINGS ON)
# The package's long description, filled from the effect registry by the build.
file(READ ${CPACK_SPECIALEFFECT_DESCRIPTION_FILE} CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
