# Precompiled headers for the test suites built file by file (OMBRIX_UNITY=OFF): GoogleTest and the
# standard headers every test file parses. Measured: for the libraries, and for a folder compiled as
# one unit, making the header costs what it saves. Each file still includes what it uses; a build with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DOMBRIX_UNITY=OFF shows an include that is missing.
set(OMBRIX_PCH_TEST <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <thread> <vector> <gtest/gtest.h> <gmock/gmock.h>)

# ombrix_precompile_tests(TARGET): a suite of a few files gains nothing, so those are left as they are.
function(ombrix_precompile_tests target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH srcs count)
  if(unity OR count LESS 3)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${OMBRIX_PCH_TEST})
endfunction()
