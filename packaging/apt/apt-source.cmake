# The apt repository that a release package registers, so that apt offers its updates: a deb822
# source that carries the repository's public key itself in Signed-By, shipped as the package's one
# conffile (an administrator's edit or removal survives upgrades). Source and key are one file, so
# they stay or go together: a removed package whose conffile stays still names a key that is there.
# No maintainer script touches apt's configuration. Development and test builds name no
# repository, and their package carries no such file. scripts/release/make-apt-repo.sh writes the
# repository.
#
# Sets BWC_APT_LINTIAN_OVERRIDES: lines for the package's lintian overrides file.
set(BWC_APT_REPOSITORY_URL "" CACHE STRING
  "Address of the apt repository that the package registers (empty: none)")
set(BWC_APT_REPOSITORY_KEY "" CACHE FILEPATH
  "Public OpenPGP key (armored or binary) that signs that repository")

set(BWC_APT_SOURCES "/etc/apt/sources.list.d/brindlewood-console.sources")
set(BWC_APT_LINTIAN_OVERRIDES "")

if(BWC_APT_REPOSITORY_URL STREQUAL "" AND BWC_APT_REPOSITORY_KEY STREQUAL "")
  return()
endif()
if(BWC_APT_REPOSITORY_URL STREQUAL "" OR BWC_APT_REPOSITORY_KEY STREQUAL "")
  message(FATAL_ERROR "BWC_APT_REPOSITORY_URL and BWC_APT_REPOSITORY_KEY are set together or not at all")
endif()
if(NOT BWC_APT_REPOSITORY_URL MATCHES "^https?://[^ \t\n/]+(/[^ \t\n]*)?$")
  message(FATAL_ERROR "BWC_APT_REPOSITORY_URL must be one http or https address: ${BWC_APT_REPOSITORY_URL}")
endif()
if(NOT EXISTS "${BWC_APT_REPOSITORY_KEY}" OR IS_DIRECTORY "${BWC_APT_REPOSITORY_KEY}")
  message(FATAL_ERROR "BWC_APT_REPOSITORY_KEY names no file: ${BWC_APT_REPOSITORY_KEY}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BWC_APT_REPOSITORY_KEY}")

# The key must be public keys only: a secret key given here by mistake would ship in the package.
find_program(GPG gpg REQUIRED)
set(apt_gnupg_home "${CMAKE_CURRENT_BINARY_DIR}/apt-gnupg")
file(MAKE_DIRECTORY "${apt_gnupg_home}")
file(CHMOD "${apt_gnupg_home}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND "${GPG}" --homedir "${apt_gnupg_home}" --batch --no-tty --no-autostart --with-colons --show-keys
          "${BWC_APT_REPOSITORY_KEY}"
  OUTPUT_VARIABLE apt_key_records ERROR_VARIABLE apt_key_errors RESULT_VARIABLE apt_key_result)
if(apt_key_records MATCHES "(^|\n)(sec|ssb):")
  message(FATAL_ERROR "BWC_APT_REPOSITORY_KEY holds a secret key; give the public key alone")
endif()
if(NOT apt_key_result EQUAL 0 OR NOT apt_key_records MATCHES "(^|\n)pub:")
  message(FATAL_ERROR "BWC_APT_REPOSITORY_KEY holds no OpenPGP public key: ${apt_key_errors}")
endif()

# The key armored, as Signed-By takes it inline: a deb822 continuation, each line indented by one
# space and an empty line written as " .". Exported from a keyring of its own, so that an armored
# or a binary key file gives the same text, without anything but the keys themselves.
file(REMOVE_RECURSE "${apt_gnupg_home}/import")
file(MAKE_DIRECTORY "${apt_gnupg_home}/import")
file(CHMOD "${apt_gnupg_home}/import" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(apt_import_gpg "${GPG}" --homedir "${apt_gnupg_home}/import" --batch --no-tty --no-autostart --quiet)
execute_process(COMMAND ${apt_import_gpg} --import "${BWC_APT_REPOSITORY_KEY}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${apt_import_gpg} --armor --export-options export-minimal --export
                OUTPUT_VARIABLE apt_armored_key COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${apt_gnupg_home}/import")
string(STRIP "${apt_armored_key}" apt_armored_key)
string(REGEX REPLACE "\n\n" "\n.\n" apt_armored_key "${apt_armored_key}")
string(REPLACE "\n" "\n " BWC_APT_SIGNED_BY " ${apt_armored_key}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/brindlewood-console.sources.in"
               "${CMAKE_CURRENT_BINARY_DIR}/brindlewood-console.sources" @ONLY)
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/conffiles" "${BWC_APT_SOURCES}\n")

install(FILES "${CMAKE_CURRENT_BINARY_DIR}/brindlewood-console.sources" DESTINATION /etc/apt/sources.list.d)
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_BINARY_DIR}/conffiles")
set(BWC_APT_LINTIAN_OVERRIDES [[
# Distributed outside Debian's archive, the package registers its own repository: installing it is
# the administrator's choice, and the source is a conffile, which dpkg keeps deleted once removed.
brindlewood-console: package-installs-apt-sources [etc/apt/sources.list.d/brindlewood-console.sources]
]])
