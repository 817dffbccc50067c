# Whole conversions through the job's main loop.
reelsmith_test(test_transcode SOURCES test_transcode.cpp LIBS reelsmith_test_media)
