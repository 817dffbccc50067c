# Building conversion tasks from the output catalogue, converting for real.
reelsmith_test(test_taskbuilder SOURCES test_taskbuilder.cpp LIBS reelsmith_profiles reelsmith_test_media)
