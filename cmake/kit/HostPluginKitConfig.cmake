# HostPluginKit: what a plug-in for the host is built from, as a CMake
# package.
#
#   find_package(HostPluginKit 1.0 CONFIG REQUIRED)
#   add_plugin(Mine SOURCES mine.cpp)          # Mine.dll
#   plughost_add_check(Mine)                   # ctest: the simulated host judges it
#
# Targets:
#   HostPluginKit::records    the record format (records.h) and the host services
#                             (host_services.h), header only
#   HostPluginKit::binding    the binding layer (binding.h, inert.h): REALPluginMain,
#                             the host's services bound by name, the registration calls
#   HostPluginKit::flags      the compile and link rules of plug-in code
#   HostPluginKit::image      a DLL without the C runtime's start-up (Windows)
#   HostPluginKit::plughost   the simulated host's command-line tool
# Functions: add_plugin() (HostPluginKitPlugin.cmake), plughost_add_check()
# and plughost_add_api_check() (HostPluginKitChecks.cmake), add_plugin_package()
# (HostPluginKitPackage.cmake).
#
# The version file admits a request for the same major version and any
# minor version up to this one: 1.2 serves find_package(HostPluginKit 1.0),
# 2.0 does not.  Within a major version the targets, the two functions and
# what the headers declare keep working as they are; a new major version may
# change them, and CHANGELOG.md then says how to move.  The kit serves
# 32-bit builds only.
include("${CMAKE_CURRENT_LIST_DIR}/HostPluginKitTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HostPluginKitPlugin.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HostPluginKitChecks.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/HostPluginKitPackage.cmake")
