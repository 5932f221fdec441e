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

# orv_runtime_module(<target> SOURCE <file> LIBRARY <static library>)
# A module the program never links but loads on first use, made of <file> (its entry) and the
# static library, at <bin>/../lib/orvanta/<target>.so in the build tree as when installed. The
# calling folder's module.map exports the entry alone: the module's copies of our own code
# and of Qt's inline functions must not be bound by the program, nor the program's by it.
function(orv_runtime_module target)
    cmake_parse_arguments(M "" "SOURCE;LIBRARY" "" ${ARGN})
    set(map ${CMAKE_CURRENT_SOURCE_DIR}/module.map)
    add_library(${target} MODULE ${M_SOURCE})
    target_link_libraries(${target} PRIVATE ${M_LIBRARY})
    set_target_properties(${target} PROPERTIES PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/orvanta
        LINK_DEPENDS ${map})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    # A missing symbol shows at link time rather than at first use. The sanitizers' runtime
    # lives in the executable, so a sanitized module has undefined symbols by design.
    if(NOT ORVANTA_SANITIZE)
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()
