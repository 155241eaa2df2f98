# Cross-compiles for 64-bit ARM Linux with Debian's cross toolchain and the arm64 multiarch
# libraries (scripts/setup.sh installs both); scripts/cross-arm64.sh uses it. Programs built here
# run under qemu-aarch64, so CTest runs the tests and the build runs its own helpers through it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs run with the arm64 C library of libc6:arm64 (which the arm64 packages bring), its
# loader included. Not with the cross toolchain's copy (-L /usr/aarch64-linux-gnu): that
# loader is another build than the multiarch libc.so.6 that programs find at run time, and
# with the two mixed, starting a thread hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# pkg-config reads the arm64 packages' .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# JUCE's CMake files come with the build machine's juce-modules-source, and its juceaide runs on
# the build machine: the modules themselves are source and compile for any target.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE KESTRUN_BUILD_MULTIARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(JUCE_DIR /usr/lib/${KESTRUN_BUILD_MULTIARCH}/cmake/JUCE-7.0.5 CACHE PATH "JUCE's CMake package")
