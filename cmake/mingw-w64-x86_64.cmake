# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# variant: the win32 one lacks std::thread and std::mutex). Tests run under
# Wine through the crosscompiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables need no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TARVEL_WINE wine)
find_program(TARVEL_SETARCH setarch)
if(TARVEL_WINE)
  # Wine maps its shared user data at a fixed address. With the address
  # space laid out at random a Wine process now and then finds that address
  # taken and ends before the program starts, with no output under
  # WINEDEBUG=-all ("failed to map the shared user data", c0000018; about
  # one start in 5,000). Started with the layout fixed (setarch -R, which the
  # processes Wine starts inherit), it is the same every time.
  if(TARVEL_SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEL_SETARCH} -R ${TARVEL_WINE})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVEL_WINE})
  endif()
  # Wine shows the build machine's root folder as drive Z:, so build-tree
  # paths compiled into the tests need that drive in front.
  set(TARVEL_TARGET_PATH_PREFIX "Z:")
endif()
