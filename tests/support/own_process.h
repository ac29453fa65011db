// A case that needs a process of its own, in a program whose other cases share one.
//
// Some process-wide state is never put back: the agent log binds itself to the machine-state root
// its process first logs under and is never rebuilt (a writer racing its teardown finds it
// disabled, not freed), and a module unloaded for a fresh start would leave that log behind as a
// leak. A case that reads the log of its own root, or needs a module as freshly loaded, starts
// with HL_RUN_IN_OWN_PROCESS(): run whole, shuffled or repeated, the program runs the case
// again as a child process of its own, with only that case, and takes the child's result as the
// case's; in the child the case runs as written.
#pragma once

namespace hl_test {

// False in the child (the case goes on); otherwise runs the child, reports a failure when the
// child fails, and returns true (the case ends here).
bool RanInOwnProcess();

}  // namespace hl_test

#define HL_RUN_IN_OWN_PROCESS()                       \
    do {                                              \
        if (::hl_test::RanInOwnProcess()) return;     \
    } while (0)
