# The DOS build: the host's GCC producing freestanding 32-bit code for the
# 80386 (flags386.cmake), linked by src/dospc/CMakeLists.txt into MZ
# executables.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
include(${CMAKE_CURRENT_LIST_DIR}/flags386.cmake)
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${SKARVALE_386_FLAGS})
set(SKARVALE_DOS ON CACHE BOOL "" FORCE)
