# The compiler flags of the DOS build: freestanding 32-bit code for the
# 80386, without SSE or MMX. The toolchain file builds with them, and the
# native tree checks with them that the renderer compiles for the 386.
# -fbuiltin: -ffreestanding alone keeps GCC from inlining memcpy(&v, p, 4).
# -ffloat-store: float variables are rounded to single precision when they
# are assigned, as the x86-64 build's SSE arithmetic rounds them; without it
# the x87 keeps them in extended precision and the tables differ.
set(SKARVALE_386_FLAGS
  -m32 -march=i386 -ffreestanding -fbuiltin -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-pie -ffunction-sections -fdata-sections -ffloat-store -mno-sse -mno-mmx)
