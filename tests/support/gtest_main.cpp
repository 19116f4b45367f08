// Entry point of the test programs without Qt.
#include <gtest/gtest.h>

#include "memory_fixed.h"

int main(int argc, char** argv) {
    fixTheMemoryAvailable();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
