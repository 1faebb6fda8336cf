# Run by `cmake --install`: writes the desktop entry with the installed program's full path,
# for the prefix chosen at install time. A path holding characters that the Exec key reserves
# is quoted by the desktop entry's rules ('"', '`', '$' and '\' escaped inside the quotes,
# '%' doubled), then its backslashes doubled once more as every string value's are.
set(program "${CMAKE_INSTALL_PREFIX}/bin/varnel-captions")
set(exec "${program}")
if(program MATCHES "[ \t\"'\\\\><~|&;$*?#()`%=]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(VARNEL_EXEC "${exec}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/com.quorvex.VarnelCaptions.desktop")
configure_file("${VARNEL_DESKTOP_TEMPLATE}" "${target}" @ONLY)
message(STATUS "Installing: ${target}")
