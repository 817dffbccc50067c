# The encoder component: task list, option records, runs and notifications.
reelsmith_test(test_encoder SOURCES test_encoder.cpp test_encoder_options.cpp LIBS reelsmith_test_media)
