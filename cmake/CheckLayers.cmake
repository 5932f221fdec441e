# cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
# Fails when a source file includes a header of a folder its own folder may not use. The
# folders stack as their libraries link (see each CMakeLists.txt): a folder sees its own
# headers and those of the folders below it, never one above it or beside it. The build's
# include scopes stop most such includes already; this also catches the ones a scope lets
# through, such as a header of a library linked only by a library in between.

cmake_minimum_required(VERSION 3.25)

# The folders, the most specific first, each with the folders it may include.
set(folders platform/ml platform/decoders engine/predefined platform store library engine update
    viewer/player viewer app)
set(allowed_platform "")
set(allowed_engine/predefined "")
set(allowed_platform/ml platform)
# The decoder module is loaded at run time, so no other folder lists it.
set(allowed_platform/decoders platform)
set(allowed_store platform)
set(allowed_library store platform engine/predefined)
set(allowed_engine store platform platform/ml engine/predefined)
set(allowed_update platform)
# Windows reach the store through the library.
set(allowed_viewer engine library platform platform/ml engine/predefined)
# The player module is loaded at run time too; it sees the viewer's headers alone.
set(allowed_viewer/player viewer)
set(allowed_app viewer update engine library platform platform/ml engine/predefined)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake")
endif()

# The folder a path (relative to the tree, or an include's path) belongs to; empty when none.
function(folder_of path out)
    set(found "")
    foreach(folder ${folders})
        string(LENGTH "${folder}/" n)
        string(SUBSTRING "${path}" 0 ${n} head)
        if(head STREQUAL "${folder}/")
            set(found ${folder})
            break()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(violations 0)
set(scanned 0)
foreach(top platform store engine library update viewer app)
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h
        ${SOURCE_DIR}/${top}/*.cpp)
    foreach(file ${files})
        math(EXPR scanned "${scanned} + 1")
        folder_of("${file}" own)
        file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line ${lines})
            if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
                continue()
            endif()
            set(included "${CMAKE_MATCH_1}")
            folder_of("${included}" target)
            if(target STREQUAL "" OR target STREQUAL own)
                continue()
            endif()
            if(NOT target IN_LIST allowed_${own})
                string(REPLACE ";" ", " may "${allowed_${own}}")
                if(may STREQUAL "")
                    set(may "no other folder")
                endif()
                message("${file}: includes ${included}; ${own}/ may include only: ${may}")
                math(EXPR violations "${violations} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

if(scanned EQUAL 0)
    message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()
if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) cross the layers the wrong way")
endif()
message("${scanned} files follow the layers")
