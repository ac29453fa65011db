// Forked children for tests of objects shared between processes: the shared test helpers under the
// names the sync tests use.
#pragma once

#include "child_run.h"

namespace sync_test {

using hl_test::Child;
using hl_test::Signal;

}  // namespace sync_test
