#include <clocale>

#include <gtest/gtest.h>

namespace hl_test {
void InstallFreshRootListener();
}

int main(int argc, char** argv) {
    // The agent runs with the environment's locale (C.UTF-8 when it names none); so do the tests.
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    hl_test::InstallFreshRootListener();
    return RUN_ALL_TESTS();
}
