// The security area's test users, built into this test program.
#include "../../../platform/security/tests/test_user.cpp"
