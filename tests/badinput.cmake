# Damaged and hostile inputs through the probe and whole conversions.
reelsmith_test(test_badinput SOURCES test_badinput.cpp LIBS reelsmith_profiles reelsmith_test_media)
