# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, for std::thread), linked statically so that kalvori.exe needs
# nothing but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Libraries and headers come from the target's root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Boost is header-only and the same for every target, but the host's
# /usr/include must never be searched for the target: a folder in the
# build tree holds only a link to the Boost headers.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT in_try_compile)
  set(KALVORI_BOOST_HEADERS /usr/include/boost CACHE PATH "Folder of the Boost headers (the boost/ folder itself)")
  set(boost_only ${CMAKE_BINARY_DIR}/boost-only)
  if(NOT IS_SYMLINK ${boost_only}/boost)
    file(MAKE_DIRECTORY ${boost_only})
    file(CREATE_LINK ${KALVORI_BOOST_HEADERS} ${boost_only}/boost SYMBOLIC)
  endif()
  set(BOOST_INCLUDE_DIR ${boost_only} CACHE PATH "Folder holding boost/" FORCE)
endif()
