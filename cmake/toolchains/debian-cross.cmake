# Cross build for a Debian multiarch target, included by the files of this
# folder once they set ZARNI_TRIPLET, ZARNI_PROCESSOR, ZARNI_DEB_ARCH and
# ZARNI_QEMU.
#
# The target's libraries are Debian's own, installed beside the native ones
# as <package>:<arch> into /usr/lib/<triplet>; the cross compiler finds
# their headers and libraries there by itself. ACE is the one dependency
# Debian cannot co-install across architectures, so scripts/setup unpacks
# the target's ACE into a sysroot of the build's own, with a pkg-config file
# pointing there (ZARNI_ACE_SYSROOT).
#
# Target programs and tests run under qemu-user: CTest and GoogleTest's test
# discovery go through CMAKE_CROSSCOMPILING_EMULATOR, so binfmt need not be
# registered. The target's loader and C library are installed through
# multiarch (libc6:<arch>, which its -dev packages pull in), where the
# emulator finds them by their own paths; with -L /usr/<triplet> it would
# take the cross toolchain's copies instead, and threads crash on them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZARNI_PROCESSOR})
set(CMAKE_C_COMPILER ${ZARNI_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZARNI_TRIPLET}-g++)
set(CMAKE_STRIP ${ZARNI_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${ZARNI_TRIPLET})
# GCC notes on armhf that the ABI of some parameters changed in GCC 7.1:
# nothing of ours is linked against code built before it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# ZARNI_EMULATOR tells a test program how to start a program of the target,
# itself included.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARNI_QEMU} -E ZARNI_EMULATOR=${ZARNI_QEMU})

if(NOT ZARNI_ACE_SYSROOT)
  set(ZARNI_ACE_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../.cache/sysroot-${ZARNI_TRIPLET})
endif()
get_filename_component(ZARNI_ACE_SYSROOT ${ZARNI_ACE_SYSROOT} ABSOLUTE)
# Only the target's pkg-config files: a native one must never be picked up.
set(ENV{PKG_CONFIG_LIBDIR}
  "${ZARNI_ACE_SYSROOT}/pkgconfig:/usr/lib/${ZARNI_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
