# Precompiled headers: the heavy header-only libraries every file of a target would otherwise parse
# again. Each file still includes what it uses; a build with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# shows an include that is missing.
set(OMBRIX_PCH_COMMON <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <string> <string_view> <thread> <vector>
    <fmt/format.h> <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/string.hpp> <boost/json/value.hpp>)
# For the subsystems built on the HTTP library.
set(OMBRIX_PCH_NET <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/write.hpp> <boost/beast/core/flat_buffer.hpp> <boost/beast/http/parser.hpp>
    <boost/beast/http/buffer_body.hpp> <boost/beast/http/error.hpp>)
set(OMBRIX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# ombrix_precompile(TARGET [NET] [TEST]): a target of a few files gains nothing (making the header
# costs about what it saves), so those are left as they are.
function(ombrix_precompile target)
  cmake_parse_arguments(A "NET;TEST" "" "" ${ARGN})
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH srcs count)
  if(count LESS 3)
    return()
  endif()
  set(headers ${OMBRIX_PCH_COMMON})
  if(A_NET)
    list(APPEND headers ${OMBRIX_PCH_NET})
  endif()
  if(A_TEST)
    list(APPEND headers ${OMBRIX_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
