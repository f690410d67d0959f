# Sourced by the packaging tests: they install from the build while other
# tests run programs from it, so nothing may be written into it. CMake's
# install script writes its manifest into the build (the path is fixed in the
# script); a copy that writes it elsewhere still installs the build's files.
own_install_script() { # build-dir copy: writes the copy; its manifest goes beside it
  local build copy_dir
  build="$(cd "$1" && pwd)"
  copy_dir="$(cd "$(dirname "$2")" && pwd)"
  grep -qF "file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"" "$build/cmake_install.cmake" || {
    echo "FAIL: the manifest line of $build/cmake_install.cmake is not as expected"
    return 1
  }
  sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$copy_dir/\${CMAKE_INSTALL_MANIFEST}\"|" \
    "$build/cmake_install.cmake" >"$2"
}
