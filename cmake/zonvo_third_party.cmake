# Imported targets for the pinned third-party code that scripts/fetch-deps.sh builds into ZONVO_DEPS_DIR:
#   zonvo::sqlcipher    static SQLCipher; include <sqlcipher/sqlite3.h>
#   zonvo::whisper      whisper.cpp with ggml, static, CPU back end
#   zonvo::onnxruntime  libonnxruntime.so.1; its C API is declared by src/platform/onnxruntime_api.h
#   ZONVO_SILERO_MODEL  path of the Silero VAD v5 model
set(_zonvo_deps "${ZONVO_DEPS_DIR}")
foreach(_zonvo_part IN ITEMS
        sqlcipher/lib/libsqlcipher.a
        sqlcipher/include/sqlcipher/sqlite3.h
        whisper/lib/cmake/whisper/whisper-config.cmake
        whisper/lib/cmake/ggml/ggml-config.cmake
        lib/libonnxruntime.so.1
        models/silero_vad_v5.onnx)
    if(NOT EXISTS "${_zonvo_deps}/${_zonvo_part}")
        message(FATAL_ERROR
            "The third-party folder ${_zonvo_deps} lacks ${_zonvo_part}.\n"
            "Run `make deps` (or scripts/fetch-deps.sh ${_zonvo_deps}) to fetch and build it, "
            "or point -DZONVO_DEPS_DIR at a folder that script built.")
    endif()
endforeach()

add_library(zonvo::sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(zonvo::sqlcipher PROPERTIES
    IMPORTED_LOCATION "${_zonvo_deps}/sqlcipher/lib/libsqlcipher.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${_zonvo_deps}/sqlcipher/include"
    # The header declares sqlite3_key and friends only with this define.
    INTERFACE_COMPILE_DEFINITIONS SQLITE_HAS_CODEC
    INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;Threads::Threads;${CMAKE_DL_LIBS};m")

# The fuzz build (clang) needs only SQLCipher of these, and ggml's package file asks for the OpenMP
# of the compiler that built it.
if(ZONVO_FUZZ_BUILD)
    return()
endif()

# whisper's package file looks for ggml through the prefix path; keep both searches inside the deps folder
# so no other whisper or ggml on the machine is picked up.
find_package(ggml CONFIG REQUIRED PATHS "${_zonvo_deps}/whisper" NO_DEFAULT_PATH)
find_package(whisper CONFIG REQUIRED PATHS "${_zonvo_deps}/whisper" NO_DEFAULT_PATH)
add_library(zonvo::whisper INTERFACE IMPORTED GLOBAL)
target_link_libraries(zonvo::whisper INTERFACE whisper)

# A full-path shared library: CMake writes its folder into each linking binary's build RPATH.
add_library(zonvo::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(zonvo::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${_zonvo_deps}/lib/libonnxruntime.so.1"
    IMPORTED_SONAME "libonnxruntime.so.1")

set(ZONVO_SILERO_MODEL "${_zonvo_deps}/models/silero_vad_v5.onnx")
