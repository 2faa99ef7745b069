# flarepin_program(<name> <source> <gpio>): a program from its entry function, linked against
# the library and against <gpio>, the object library that provides open_output()
# (flarepin/gpio/output.hpp lists them).
function(flarepin_program name source gpio)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE flarepin_core ${gpio})
    if(CMAKE_CROSSCOMPILING)
        # The linker's map names each library member linked, which the ELF checks read.
        target_link_options(${name} PRIVATE "-Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map")
    endif()
    if(FLAREPIN_STRIP)
        target_link_options(${name} PRIVATE -s)
    else()
        # Exported symbols give the call trace its function names.
        set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
    endif()
endfunction()
