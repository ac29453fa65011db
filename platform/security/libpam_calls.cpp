// The PAM functions the layer calls, each a call into libpam loaded at the first of them: only
// logons and user profiles need it. Hidden: they stand in for PAM's own only within the layer.
#pragma GCC visibility push(hidden)
#include <security/pam_appl.h>
#pragma GCC visibility pop

#include "core/lazy_library.h"

HL_LAZY_LIBRARY(Pam, HL_LIBPAM_SONAME)

#define PAM(name, ...) HL_LAZY_CALL(Pam(), name, __VA_ARGS__)

int pam_start(const char* service_name, const char* user, const struct pam_conv* pam_conversation,
              pam_handle_t** pamh) {
    PAM(pam_start, service_name, user, pam_conversation, pamh);
}
int pam_end(pam_handle_t* pamh, int pam_status) { PAM(pam_end, pamh, pam_status); }
int pam_set_item(pam_handle_t* pamh, int item_type, const void* item) { PAM(pam_set_item, pamh, item_type, item); }
int pam_authenticate(pam_handle_t* pamh, int flags) { PAM(pam_authenticate, pamh, flags); }
int pam_acct_mgmt(pam_handle_t* pamh, int flags) { PAM(pam_acct_mgmt, pamh, flags); }
int pam_open_session(pam_handle_t* pamh, int flags) { PAM(pam_open_session, pamh, flags); }
int pam_close_session(pam_handle_t* pamh, int flags) { PAM(pam_close_session, pamh, flags); }
char** pam_getenvlist(pam_handle_t* pamh) { PAM(pam_getenvlist, pamh); }
