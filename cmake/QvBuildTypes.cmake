# Build types: the usual ones plus Asan (AddressSanitizer and UndefinedBehaviorSanitizer), which the
# test command uses, and Tsan (ThreadSanitizer), which scripts/tsan-tests.sh uses for the tests that
# run threads. The two sanitizers cannot share a build.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(QV_SAN_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g ${QV_SAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_ASAN "-O1 -g ${QV_SAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "${QV_SAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "${QV_SAN_FLAGS}" CACHE STRING "" FORCE)

set(QV_TSAN_FLAGS "-fsanitize=thread -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g ${QV_TSAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "-O1 -g ${QV_TSAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "${QV_TSAN_FLAGS}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "${QV_TSAN_FLAGS}" CACHE STRING "" FORCE)

# The warnings the project keeps clean. QV_WERROR (on in the test command's build) makes them errors.
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
option(QV_WERROR "Treat compiler warnings as errors" OFF)
if(QV_WERROR)
  add_compile_options(-Werror)
endif()

# Fuzz builds instrument every library for coverage; the fuzz targets add the libFuzzer driver.
if(QV_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
