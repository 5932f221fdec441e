# orv_folder_library(<target> [RECURSE] [EXCLUDE <regex>...] LIBS <targets...>)
# One static library from the .cpp/.h files of the calling folder. New files join the
# target on the next build without touching this file.
function(orv_folder_library target)
    cmake_parse_arguments(L "RECURSE" "" "EXCLUDE;LIBS" ${ARGN})
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(L_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    endif()
    foreach(rx ${L_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "${rx}")
    endforeach()
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_stub.cpp)
    if(NOT EXISTS ${stub})
        file(WRITE ${stub} "// Keeps the library valid while its folder has no sources.\n")
    endif()
    add_library(${target} STATIC ${sources} ${stub})
    orv_include_scope(${target} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_LIBS})
endfunction()

# orv_include_scope(<target> <folder>)
# Headers are included by their path from the top of the tree ("library/Folder.h"), yet a
# target sees only its own folder and those of the targets it links, so a lower layer
# cannot include a higher one by accident: the target's include path is a folder of the
# build tree that holds nothing but a link to <folder>, at <folder>'s path in the tree.
function(orv_include_scope target folder)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${folder})
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${root}/${path} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
