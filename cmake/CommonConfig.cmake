# Build settings shared by every target: link dz_common and nothing else is needed.
add_library(dz_common INTERFACE)
target_compile_features(dz_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(dz_common INTERFACE
    -Wall -Wextra -pedantic-errors -Wold-style-cast -Wshadow -Wnon-virtual-dtor)
target_compile_definitions(dz_common INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_FOREACH
    DZ_VERSION="${PROJECT_VERSION}")
# The program's own targets link this too: no QByteArray turns into a char pointer unasked, and
# string sums are built in one allocation. The tests keep Qt's defaults, which their failure
# messages and byte sums rely on.
add_library(dz_product INTERFACE)
target_link_libraries(dz_product INTERFACE dz_common)
target_compile_definitions(dz_product INTERFACE QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER)

if(DZ_WERROR)
    # CI's builds: a warning fails the build.
    target_compile_options(dz_common INTERFACE -Werror)
endif()

if(DZ_BUILD_TESTS)
    # Checked standard containers for every build that carries the tests.
    target_compile_definitions(dz_common INTERFACE _GLIBCXX_ASSERTIONS)
endif()

if(DZ_SANITIZE)
    target_compile_options(dz_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(dz_common INTERFACE -fsanitize=address,undefined)
endif()

# clang-format over the tree: `cmake --build build --target format`
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
    file(GLOB_RECURSE DZ_FORMAT_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/util/*.[ch]pp ${PROJECT_SOURCE_DIR}/util/*.h
        ${PROJECT_SOURCE_DIR}/engine/*.cpp ${PROJECT_SOURCE_DIR}/engine/*.h
        ${PROJECT_SOURCE_DIR}/ui/*.cpp ${PROJECT_SOURCE_DIR}/ui/*.h
        ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
        ${PROJECT_SOURCE_DIR}/cli/*.cpp ${PROJECT_SOURCE_DIR}/cli/*.h
        ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
        ${PROJECT_SOURCE_DIR}/tests/support/*.cpp ${PROJECT_SOURCE_DIR}/tests/support/*.h)
    add_custom_target(format COMMAND ${CLANG_FORMAT_EXE} -i ${DZ_FORMAT_SOURCES} COMMENT "clang-format")
endif()
