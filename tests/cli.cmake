# The command-line program, driven as a process; and the output check and
# failure wording it shares with the window.
reelsmith_test(test_cli SOURCES test_cli.cpp LIBS reelsmith_profiles reelsmith_test_media util)
target_compile_definitions(test_cli PRIVATE
  REELSMITH_CLI="$<TARGET_FILE:reelsmith-cli>"
  REELSMITH_VERSION="${PROJECT_VERSION}"
  REELSMITH_CLI_MANPAGE="$<TARGET_FILE_DIR:reelsmith-cli>/reelsmith-cli.1"
  REELSMITH_CLI_COMPLETION="${PROJECT_SOURCE_DIR}/cli/reelsmith-cli.bash")
add_dependencies(test_cli reelsmith-cli)

reelsmith_test(test_outputcheck SOURCES test_outputcheck.cpp LIBS reelsmith_profiles reelsmith_test_media)
