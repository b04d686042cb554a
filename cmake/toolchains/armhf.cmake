# 32-bit ARM with hardware floating point (Debian armhf); see debian-cross.cmake.
set(ZARNI_TRIPLET arm-linux-gnueabihf)
set(ZARNI_PROCESSOR arm)
set(ZARNI_DEB_ARCH armhf)
set(ZARNI_QEMU /usr/bin/qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
