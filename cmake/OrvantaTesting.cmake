# orv_add_test(<name> LABEL <subsystem> SOURCES <files...> LIBS <targets...>)
# One QtTest executable per unit, run by CTest under the offscreen platform with
# private XDG folders so no test touches a real home. The offscreen platform gets two
# screens, a desktop one and a small laptop one, so window sizes can be checked on both.
function(orv_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test orv_testsupport ${T_LIBS})
    # Whatever reads a video, camera raw or HEIF file loads the decoder module; a video
    # played loads the player module.
    add_dependencies(${name} orvanta-decoders orvanta-player)
    add_test(NAME ${name} COMMAND ${name})
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # A Debug build under the sanitizers runs several times slower; the limit is there to
    # stop a test that hangs, not one that is slow.
    if(ORVANTA_SANITIZE)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/common/offscreen-screens.json;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_CONFIG_HOME=${home}/config;HOME=${home}")
endfunction()

# Every tst_*.cpp in the calling folder becomes one test executable of the given
# subsystem, linked against the given libraries.
function(orv_add_tests_in_folder label)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(src ${sources})
        get_filename_component(name ${src} NAME_WE)
        orv_add_test(${name} LABEL ${label} SOURCES ${src} LIBS ${ARGN})
    endforeach()
endfunction()
