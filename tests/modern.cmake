# Today's outputs through the job: HDR made viewable, colour descriptions, streams kept whole.
reelsmith_test(test_modern SOURCES test_modern.cpp LIBS reelsmith_test_media)
