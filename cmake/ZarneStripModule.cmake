# The bundle ships its module stripped of the symbol table and of any debug sections: a third
# smaller for Windows, a sixth for Linux, and hosts need neither. The linker's output is kept
# beside the build (source/unstripped/) with the same code at the same addresses, to read
# crash addresses of the shipped module against.

# zarne_strip_module (module_target)
function (zarne_strip_module module_target)
    if (NOT CMAKE_STRIP)
        message (FATAL_ERROR "No strip tool found for ${CMAKE_CXX_COMPILER}: "
                             "install binutils or configure with -DZARNE_STRIP_MODULE=OFF")
    endif()

    set (unstripped_dir "${CMAKE_CURRENT_BINARY_DIR}/unstripped")
    add_custom_command (TARGET ${module_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${unstripped_dir}"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${module_target}>" "${unstripped_dir}/"
        COMMAND "${CMAKE_STRIP}" --strip-all "$<TARGET_FILE:${module_target}>"
        COMMENT "Stripping the shipped ${module_target} module"
        VERBATIM)

    set (ZARNE_UNSTRIPPED_MODULE "${unstripped_dir}/$<TARGET_FILE_NAME:${module_target}>"
         CACHE INTERNAL "The module as linked, before stripping (a generator expression)")
endfunction()
