# Third-party libraries of the 32-bit Windows build, all static, from the prefix that
# scripts/build-win32 fills (ZV_WIN32_DEPS, set by cmake/mingw-i686.cmake):
#   zv_sqlcipher     SQLCipher with libtomcrypt, header <sqlcipher/sqlite3.h>
#   zv_asio          standalone Asio headers with Winsock
#   pugixml::pugixml, GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main

if(NOT ZV_WIN32_DEPS)
  set(ZV_WIN32_DEPS "${CMAKE_SOURCE_DIR}/build-win32/deps/prefix"
      CACHE PATH "Third-party libraries built for 32-bit Windows (made by scripts/build-win32)")
endif()
get_filename_component(_zv_win32_deps_dir "${ZV_WIN32_DEPS}" DIRECTORY)
set(ZV_WIN32_ASIO_INCLUDE "${_zv_win32_deps_dir}/asio-include"
    CACHE PATH "Folder with links to the standalone Asio headers (made by scripts/build-win32)")

foreach(_zv_file lib/libsqlcipher.a lib/libtomcrypt.a include/sqlcipher/sqlite3.h
                 lib/cmake/pugixml/pugixml-config.cmake lib/cmake/GTest/GTestConfig.cmake)
  if(NOT EXISTS "${ZV_WIN32_DEPS}/${_zv_file}")
    message(FATAL_ERROR "The Windows build's libraries are not in ${ZV_WIN32_DEPS} "
                        "(${_zv_file} is missing): run scripts/build-win32 --deps-only first.")
  endif()
endforeach()
if(NOT EXISTS "${ZV_WIN32_ASIO_INCLUDE}/asio.hpp")
  message(FATAL_ERROR "The Asio headers are not in ${ZV_WIN32_ASIO_INCLUDE}: "
                      "run scripts/build-win32 --deps-only first.")
endif()

# --- SQLCipher on libtomcrypt --------------------------------------------------------------
add_library(zv_tomcrypt STATIC IMPORTED GLOBAL)
set_target_properties(zv_tomcrypt PROPERTIES IMPORTED_LOCATION "${ZV_WIN32_DEPS}/lib/libtomcrypt.a")

add_library(zv_sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(
  zv_sqlcipher
  PROPERTIES IMPORTED_LOCATION "${ZV_WIN32_DEPS}/lib/libsqlcipher.a"
             INTERFACE_INCLUDE_DIRECTORIES "${ZV_WIN32_DEPS}/include"
             INTERFACE_COMPILE_DEFINITIONS SQLITE_HAS_CODEC
             INTERFACE_LINK_LIBRARIES zv_tomcrypt)

# --- Asio, standalone, on Winsock (Windows 7 and later) ------------------------------------
add_library(zv_asio INTERFACE)
target_include_directories(zv_asio SYSTEM INTERFACE "${ZV_WIN32_ASIO_INCLUDE}")
target_compile_definitions(zv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0601)
target_link_libraries(zv_asio INTERFACE ws2_32 mswsock)

# --- pugixml and GoogleTest, found through their package files in the prefix ---------------
find_package(pugixml REQUIRED)
find_package(GTest REQUIRED)
