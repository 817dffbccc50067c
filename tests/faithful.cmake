# Whole conversions judged by their outputs' shape and timing.
reelsmith_test(test_faithful SOURCES test_faithful.cpp LIBS reelsmith_profiles reelsmith_test_media)
