# 32-bit Windows (i686). Its programs cannot run on these machines: the
# kernel refuses 32-bit Windows programs, so what is built is inspected only.
set(QX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
