# Shared engine helpers: error and time texts, codec descriptions, file
# reading; the "unicode" file scheme and the name conversions.
reelsmith_test(test_utils SOURCES test_utils.cpp LIBS reelsmith_engine reelsmith_test_media)
reelsmith_test(test_unicode SOURCES test_unicode.cpp LIBS reelsmith_engine reelsmith_test_media)
