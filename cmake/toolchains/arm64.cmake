# 64-bit ARM (Debian arm64); see debian-cross.cmake.
set(ZARNI_TRIPLET aarch64-linux-gnu)
set(ZARNI_PROCESSOR aarch64)
set(ZARNI_DEB_ARCH arm64)
set(ZARNI_QEMU /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
