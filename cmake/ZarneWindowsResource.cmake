# JUCE 7 writes a Windows version resource for apps only, so the VST3 module gets its own,
# made from the identity given to juce_add_plugin so that the two cannot drift apart.
# The plug-in name (with its trailing blank) is used as both description and product name.

# zarne_add_version_resource (shared_code_target module_target)
function (zarne_add_version_resource shared_code_target module_target)
    get_target_property (zarne_rc_name ${shared_code_target} JUCE_PLUGIN_NAME)
    get_target_property (zarne_rc_company ${shared_code_target} JUCE_COMPANY_NAME)
    get_target_property (zarne_rc_version ${shared_code_target} JUCE_VERSION)

    if (NOT zarne_rc_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message (FATAL_ERROR "Version '${zarne_rc_version}' is not of the form major.minor.patch")
    endif()
    set (zarne_rc_file_version "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

    set (rc_file "${CMAKE_CURRENT_BINARY_DIR}/${module_target}_version.rc")
    configure_file ("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TheZarneVersion.rc.in" "${rc_file}" @ONLY)
    target_sources (${module_target} PRIVATE "${rc_file}")
endfunction()
