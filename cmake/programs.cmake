# flarepin_program(<name> <source> <gpio>): a program from its entry function, linked against
# the library and against <gpio>, the object library that provides open_line()
# (flarepin/gpio/open_line.hpp lists them).
function(flarepin_program name source gpio)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE flarepin_core ${gpio})
    if(CMAKE_CROSSCOMPILING)
        # The linker's map names each library member linked, which the ELF checks read.
        # With its cross reference, which names the objects that use each symbol.
        target_link_options(${name} PRIVATE "-Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map" -Wl,--cref)
        # Segments laid out on 64 KiB, so that a kernel with pages of 4, 16 (the Pi 5's) or
        # 64 KiB maps each with its own permissions: offsets and addresses agree modulo 64 KiB,
        # code shares no page with data, and the read-only part of the data (RELRO) ends on a
        # page. The ELF checks hold every build to it.
        target_link_options(${name} PRIVATE -Wl,-z,max-page-size=0x10000)
        # The code that a running program never reaches goes apart from the rest (cold.ld says
        # why).
        target_link_options(${name} PRIVATE "-Wl,-T,${PROJECT_SOURCE_DIR}/cmake/cold.ld")
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
                     ${PROJECT_SOURCE_DIR}/cmake/cold.ld)
    endif()
    if(FLAREPIN_STRIP)
        # The program in debug/, with its debug information, is what the package installs, and
        # dh_strip splits it into the stripped program and the -dbgsym package that turns a call
        # trace's addresses into names; bin/ holds the program split the same way
        # (split_debug.sh), and debug/<build ID>.debug its debug information.
        target_link_options(${name} PRIVATE -Wl,--build-id=sha1)
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debug
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/debug/
            COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/split_debug.sh ${CMAKE_OBJCOPY} ${CMAKE_STRIP}
                    ${CMAKE_BINARY_DIR}/debug/${name} $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/debug
            VERBATIM)
    else()
        # Exported symbols give the call trace its function names.
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    endif()
endfunction()
