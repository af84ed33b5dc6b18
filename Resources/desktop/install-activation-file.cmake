# Run by `cmake --install`: writes the D-Bus activation file of desktop search with the path of
# the installed app. D-Bus reads the Exec value as a desktop file's (a backslash is written as
# two), then splits it as a shell would: the path goes in single quotes, a quote within it
# closed, escaped and opened again.
set(installed_app "${CMAKE_INSTALL_PREFIX}/bin/zephrilon")
string(REPLACE "\\" "\\\\" installed_app "${installed_app}")
string(REPLACE "'" "'\\\\''" installed_app "${installed_app}")
set(ZEPHRILON_INSTALLED_APP "'${installed_app}'")
set(name app.zephrilon.Zephrilon.SearchProvider.service)
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/dbus-1/services/${name}")
message(STATUS "Installing: ${target}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/dbus-1/services/${name}.in" "${target}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
