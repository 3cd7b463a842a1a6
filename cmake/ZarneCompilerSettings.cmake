# Warnings apply to our own translation units only: JUCE's module sources are compiled
# inside the same targets and have warnings of their own that we do not control.
set (ZARNE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wnon-virtual-dtor -Woverloaded-virtual -Wzero-as-null-pointer-constant)

if (ZARNE_WERROR)
    list (APPEND ZARNE_WARNING_FLAGS -Werror)
endif()

# Our results must match plain IEEE float32 arithmetic, so fast-math style options stay off.
add_compile_options (-fno-fast-math $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off>)

# zarne_own_sources (target source...) adds the sources to the target and turns the
# warnings on for them alone.
function (zarne_own_sources target)
    target_sources (${target} PRIVATE ${ARGN})
    set_source_files_properties (${ARGN} TARGET_DIRECTORY ${target}
                                 PROPERTIES COMPILE_OPTIONS "${ZARNE_WARNING_FLAGS}")
endfunction()

# JUCE's headers are included as system headers by our sources so that their
# warnings do not drown ours (or fail a -Werror build).
function (zarne_juce_headers_as_system target)
    target_include_directories (${target} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
endfunction()
