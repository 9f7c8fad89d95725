# Read by cpack before it makes the package.
set(CMAKE_SUPPRESS_DEVELOPER_WARNINGS ON)
