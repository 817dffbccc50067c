# Converting one source in segments: the plan of segments at key frames and
# whether a run may be split, and the store of finished segments for resuming.
reelsmith_test(test_segments SOURCES test_segments.cpp LIBS reelsmith_test_media)
