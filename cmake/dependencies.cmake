# Header-only libraries and the platform libraries, all from Debian packages.
find_package(Threads REQUIRED)

if(OMBRIX_WINDOWS)
  # The cross compiler must never see /usr/include itself: give it links to the header-only libraries.
  set(OMBRIX_THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty/include)
  file(MAKE_DIRECTORY ${OMBRIX_THIRDPARTY_INCLUDE})
  foreach(lib boost fmt stb)
    if(NOT EXISTS ${OMBRIX_THIRDPARTY_INCLUDE}/${lib})
      file(CREATE_LINK /usr/include/${lib} ${OMBRIX_THIRDPARTY_INCLUDE}/${lib} SYMBOLIC)
    endif()
  endforeach()
  add_library(ombrix_thirdparty INTERFACE)
  target_include_directories(ombrix_thirdparty SYSTEM INTERFACE ${OMBRIX_THIRDPARTY_INCLUDE})
  target_link_libraries(ombrix_thirdparty INTERFACE ws2_32 mswsock iphlpapi bcrypt winhttp wtsapi32 userenv
                                                    advapi32 shell32 ole32 user32 kernel32 ntdll)
else()
  # OpenSSL linked in: only the parts used are mapped (SHA-256 here; the tests' TLS server uses
  # more), and its relocations are not done at every start. libcurl is loaded only by the first HTTPS
  # transfer (http/posix/curl_library.cpp): its headers alone are needed here.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  unset(OPENSSL_CRYPTO_LIBRARY CACHE)  # a build folder configured before keeps the shared ones otherwise
  unset(OPENSSL_SSL_LIBRARY CACHE)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
  find_package(CURL REQUIRED)
  add_library(ombrix_thirdparty INTERFACE)
  target_include_directories(ombrix_thirdparty SYSTEM INTERFACE /usr/include/stb ${CURL_INCLUDE_DIRS})
  target_link_libraries(ombrix_thirdparty INTERFACE OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
endif()

# zlib for PNG encoding: Debian's zlib1g-dev, and libz-mingw-w64-dev inside the cross compiler's own tree.
add_library(ombrix_zlib INTERFACE)
if(OMBRIX_WINDOWS)
  target_link_libraries(ombrix_zlib INTERFACE z)
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(ombrix_zlib INTERFACE ZLIB::ZLIB)
endif()

if(OMBRIX_TESTS)
  if(OMBRIX_WINDOWS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
