/*
 * Builds and resolves the views that HKEYs stand for. PredefinedView sets a root key's halves from
 * a hive id and a base path. Resolve walks each half from its hive root with FindChild, recording
 * how many names exist, the deepest existing key, and the key itself once the whole path exists.
 * Descend appends a sub-key path, and Materialize creates the missing tail. ThreadUserSid and
 * MayWrite tie the user's hive and write access to the calling thread's effective uid.
 */
#include "registry/key_view.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "registry/key_names.h"
#include "security/sid_util.h"
#include "win32/errors.h"
#include "win32/registry.h"

namespace hl::registry {

namespace {

uint32_t ThreadEffectiveUid() {
    // The raw call: credentials are per thread on Linux, and impersonation changes only this thread's.
    return static_cast<uint32_t>(syscall(SYS_geteuid));
}

Half MakeHalf(int64_t hive, std::vector<std::u16string> path) {
    Half h;
    h.hive = hive;
    // baseDepth is taken before the move: these root names are hidden from DisplayPath and always
    // created persistent.
    h.baseDepth = path.size();
    h.path = std::move(path);
    return h;
}

// Each found child replaces the caller's spelling with the stored one; on the first missing name
// it returns with key unset. E.g. {SOFTWARE, Foo} with only SOFTWARE present leaves existing 1 and
// anchor at SOFTWARE.
void Walk(const KeyTree& tree, Half& half, size_t from) {
    for (size_t i = from; i < half.path.size(); ++i) {
        std::optional<SubKey> child = tree.FindChild(half.anchor, half.path[i]);
        if (!child) return;
        half.path[i] = child->name;
        half.anchor = child->ref;
        half.existing = i + 1;
    }
    half.key = half.anchor;
}

void ResolveHalf(const KeyTree& tree, Half& half) {
    // A half that already named a key stays on that row instead of being walked again: if the row
    // is gone, RequireLive throws 1018 even when a new key now has the same path.
    if (half.key) {
        tree.RequireLive(*half.key);
        half.anchor = *half.key;
        half.existing = half.path.size();
        return;
    }
    half.anchor = tree.Hive(half.hive);
    half.existing = 0;
    Walk(tree, half, 0);
}

void DescendHalf(const KeyTree& tree, Half& half, const std::vector<std::u16string>& names) {
    const bool wasComplete = half.Exists();
    const size_t from = half.path.size();
    half.path.insert(half.path.end(), names.begin(), names.end());
    half.key.reset();
    // Only a complete half can have deeper keys to find; an incomplete one just gains names, and
    // its existing and anchor still mark where Materialize must start.
    if (wasComplete) Walk(tree, half, from);
}

}  // namespace

// Compares how far each half's existing keys reach below its own root. For HKCR\Foo where the
// machine has Classes\Foo (3 - 2 = 1) and the user only Classes (3 - 3 = 0), the machine half
// wins; ties also go to the machine.
const Half& View::CreationHalf() const {
    if (user) {
        auto depthBelowRoot = [](const Half& h) {
            return static_cast<long>(h.existing) - static_cast<long>(h.baseDepth);
        };
        if (depthBelowRoot(*user) > depthBelowRoot(main) && depthBelowRoot(*user) >= 0) return *user;
    }
    return main;
}

std::u16string View::DisplayPath() const {
    const Half& shown = ValueHalf();
    std::u16string out = rootName;
    // With HKCU's path {SID, Software} and baseDepth 1, this yields "HKEY_CURRENT_USER\Software".
    for (size_t i = shown.baseDepth; i < shown.path.size(); ++i) out += u"\\" + shown.path[i];
    return out;
}

bool PredefinedView(HKEY root, View* view) {
    View v;
    if (root == HKEY_LOCAL_MACHINE) {
        v.rootName = u"HKEY_LOCAL_MACHINE";
        v.main = MakeHalf(kMachineHive, {});
    } else if (root == HKEY_USERS) {
        v.rootName = u"HKEY_USERS";
        v.main = MakeHalf(kUsersHive, {});
    } else if (root == HKEY_CURRENT_USER) {
        v.rootName = u"HKEY_CURRENT_USER";
        // The SID is computed on every call, so a thread that changes its effective uid gets its
        // own HKCU.
        v.main = MakeHalf(kUsersHive, {ThreadUserSid()});
    } else if (root == HKEY_CLASSES_ROOT) {
        v.rootName = u"HKEY_CLASSES_ROOT";
        v.main = MakeHalf(kMachineHive, {u"SOFTWARE", u"Classes"});
        v.user = MakeHalf(kUsersHive, {ThreadUserSid(), u"Software", u"Classes"});
    } else {
        return false;
    }
    *view = std::move(v);
    return true;
}

void Resolve(const KeyTree& tree, View& view) {
    ResolveHalf(tree, view.main);
    if (view.user) ResolveHalf(tree, *view.user);
}

View Descend(const KeyTree& tree, const View& view, const std::vector<std::u16string>& names) {
    View out = view;
    DescendHalf(tree, out.main, names);
    if (out.user) DescendHalf(tree, *out.user, names);
    return out;
}

KeyRef Materialize(KeyTree& tree, Half& half, bool isVolatile, std::u16string_view className) {
    // The depth limit is checked before anything is created. Volatility applies only at or below
    // baseDepth, so root names stay persistent, and className goes only to the last key.
    if (half.path.size() > kMaxKeyDepth) throw RegistryError{ERROR_INVALID_PARAMETER};
    for (size_t i = half.existing; i < half.path.size(); ++i) {
        const bool last = i + 1 == half.path.size();
        half.anchor = tree.CreateChild(half.anchor, half.path[i], last ? className : std::u16string_view(),
                                       isVolatile && i >= half.baseDepth);
        half.existing = i + 1;
    }
    half.key = half.anchor;
    return *half.key;
}

std::vector<SubKey> SubKeysOf(const KeyTree& tree, const View& view) {
    std::vector<SubKey> out;
    if (view.main.Exists()) out = tree.SubKeys(*view.main.key);
    if (view.user && view.user->Exists()) {
        std::vector<SubKey> mine = tree.SubKeys(*view.user->key);
        std::vector<SubKey> merged;
        merged.reserve(out.size() + mine.size());
        auto a = mine.begin(), b = out.begin();
        // Both lists come from SubKeys already sorted by fold, so one merge pass suffices; on
        // equal folds the user entry is kept and the machine one skipped, e.g. user {b, c} and
        // machine {a, b} give a(machine), b(user), c(user).
        while (a != mine.end() || b != out.end()) {
            if (b == out.end() || (a != mine.end() && a->fold <= b->fold)) {
                if (b != out.end() && a->fold == b->fold) ++b;
                merged.push_back(std::move(*a++));
            } else {
                merged.push_back(std::move(*b++));
            }
        }
        out = std::move(merged);
    }
    return out;
}

std::u16string ThreadUserSid() { return sec::SidToText(sec::SidOfUid(ThreadEffectiveUid()).data()); }

bool MayWrite(const Half& half) {
    if (ThreadEffectiveUid() == 0) return true;
    // Apart from uid 0, writing is allowed only below HKEY_USERS\<SID> of the thread itself; both
    // names are folded, so case differences in the stored SID do not matter.
    return half.hive == kUsersHive && !half.path.empty() && FoldName(half.path[0]) == FoldName(ThreadUserSid());
}

}  // namespace hl::registry
