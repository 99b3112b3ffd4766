# The DOS build: the host's GCC producing freestanding 32-bit code for the
# 80386, linked by src/dospc/CMakeLists.txt into MZ executables.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# -ffloat-store: float variables are rounded to single precision when they
# are assigned, as the x86-64 build's SSE arithmetic rounds them; without it
# the x87 keeps them in extended precision and the tables differ.
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i386 -ffreestanding -fbuiltin -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-pie -ffunction-sections -fdata-sections -ffloat-store -mno-sse -mno-mmx")
set(SKARVALE_DOS ON CACHE BOOL "" FORCE)
