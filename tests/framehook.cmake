# Frame hook plug-ins for the tests, built from one source: complete, without
# "Configure" and without "Process". Hidden visibility checks that the
# interface header exports the entry points itself.
add_library(hook_plugin MODULE hook_plugin.cpp)
add_library(hook_plugin_noconfigure MODULE hook_plugin.cpp)
target_compile_definitions(hook_plugin_noconfigure PRIVATE HOOK_WITHOUT_CONFIGURE)
add_library(hook_plugin_noprocess MODULE hook_plugin.cpp)
target_compile_definitions(hook_plugin_noprocess PRIVATE HOOK_WITHOUT_PROCESS)
foreach(plugin hook_plugin hook_plugin_noconfigure hook_plugin_noprocess)
  target_include_directories(${plugin} PRIVATE ${PROJECT_SOURCE_DIR}/engine/hooks ${FFMPEG_INCLUDE_DIRS})
  set_target_properties(${plugin} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()

reelsmith_test(test_framehook SOURCES test_framehook.cpp LIBS reelsmith_engine)
target_compile_definitions(test_framehook PRIVATE
  HOOK_PLUGIN_PATH="$<TARGET_FILE:hook_plugin>"
  HOOK_PLUGIN_NOCONFIGURE_PATH="$<TARGET_FILE:hook_plugin_noconfigure>"
  HOOK_PLUGIN_NOPROCESS_PATH="$<TARGET_FILE:hook_plugin_noprocess>")
add_dependencies(test_framehook hook_plugin hook_plugin_noconfigure hook_plugin_noprocess)
