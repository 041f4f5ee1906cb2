# Warnings and sanitizers for our own code.
add_library(ombrix_flags INTERFACE)
target_compile_options(ombrix_flags INTERFACE -Wall -Wextra -Werror=unused-result)
# Line tables only: backtraces and sanitizer reports keep file and line, and the builds take a third
# less time than with full debug information.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(ombrix_flags INTERFACE -g1)
endif()
target_compile_definitions(ombrix_flags INTERFACE FMT_HEADER_ONLY BOOST_ALL_NO_LIB BOOST_JSON_NO_LIB
                                                  BOOST_ASIO_NO_DEPRECATED)
target_include_directories(ombrix_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(OMBRIX_WINDOWS)
  target_compile_definitions(ombrix_flags INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000
                                                    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  # One static executable: no libstdc++, libgcc or winpthread DLLs beside it.
  target_link_options(ombrix_flags INTERFACE -static -static-libgcc -static-libstdc++)
  # Boost.Asio's big objects.
  target_compile_options(ombrix_flags INTERFACE -Wa,-mbig-obj)
endif()

if(OMBRIX_SANITIZE)
  target_compile_options(ombrix_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  target_link_options(ombrix_flags INTERFACE -fsanitize=address,undefined)
endif()
if(OMBRIX_TSAN)
  target_compile_options(ombrix_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ombrix_flags INTERFACE -fsanitize=thread)
endif()

# A coverage build (OMBRIX_COVERAGE): counters written at exit, before every _Exit, and every 150 ms
# by the programs themselves (platform/coverage.h).
if(OMBRIX_COVERAGE)
  target_compile_options(ombrix_flags INTERFACE --coverage)
  target_link_options(ombrix_flags INTERFACE --coverage)
  target_compile_definitions(ombrix_flags INTERFACE OMBRIX_COVERAGE)
  if(OMBRIX_WINDOWS)
    target_compile_definitions(ombrix_flags INTERFACE OMBRIX_COVERAGE_PREFIX="Z:"
                                                      OMBRIX_COVERAGE_HOLD="Z:${CMAKE_BINARY_DIR}/coverage-hold")
    # Unoptimised, the C++ runtime's inline type_info comparison is also emitted in our objects.
    target_link_options(ombrix_flags INTERFACE -Wl,--allow-multiple-definition)
  endif()
endif()
